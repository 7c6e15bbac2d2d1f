#!/usr/bin/env bash
# Sysop viewers on the door's console socket while a caller is on the line.
# Usage: console_viewers.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
exec timeout -k 5 120 "$python" "$source_dir/tests/e2e/console_viewers.py" "$build" "$source_dir"
