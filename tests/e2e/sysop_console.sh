#!/usr/bin/env bash
# The sysop's status pages, hotkeys and chat on a real door's console socket
# while a telnet caller is on the line.
# Usage: sysop_console.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
exec timeout -k 5 120 "$python" "$source_dir/tests/e2e/sysop_console.py" "$build" "$source_dir"
