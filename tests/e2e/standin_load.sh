#!/usr/bin/env bash
# The stand-in host under load: 100 telnet callers in a row and 20 at once,
# every screen whole, every level 0, no host file ever torn.
# Usage: standin_load.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
exec timeout -k 5 150 "$python" "$source_dir/tests/e2e/standin_load.py" "$build" "$source_dir"
