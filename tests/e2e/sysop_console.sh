#!/usr/bin/env bash
# The sysop's status pages, hotkeys and chat on a real door's console socket
# while a telnet caller is on the line.
# Usage: sysop_console.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
if ! /usr/bin/python3 -c "import pyte" 2>/dev/null; then
    source "$source_dir/scripts/dependencies.sh"
    ensure_packages python3-pyte
fi
exec timeout -k 5 120 /usr/bin/python3 "$source_dir/tests/e2e/sysop_console.py" "$build" "$source_dir"
