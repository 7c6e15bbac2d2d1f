#!/usr/bin/env bash
# Sysop viewers on the door's console socket while a caller is on the line.
# Usage: console_viewers.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
if ! /usr/bin/python3 -c "import pyte" 2>/dev/null; then
    source "$source_dir/scripts/dependencies.sh"
    ensure_packages python3-pyte
fi
exec timeout -k 5 120 /usr/bin/python3 "$source_dir/tests/e2e/console_viewers.py" "$build" "$source_dir"
