#!/usr/bin/env bash
# The sysop's DOS shell through the console while a caller waits on the line.
# Usage: sysop_shell.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
exec timeout -k 5 240 "$python" "$source_dir/tests/e2e/sysop_shell.py" "$build" "$source_dir"
