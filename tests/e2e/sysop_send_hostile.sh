#!/usr/bin/env bash
# The sysop sends a folder whose entry names mislead, by Z-modem from the console to rz.
# Usage: sysop_send_hostile.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
if ! command -v rz >/dev/null; then
    source "$source_dir/scripts/dependencies.sh"
    ensure_packages lrzsz
fi
exec timeout -k 5 120 "$python" "$source_dir/tests/e2e/sysop_send_hostile.py" "$build" "$source_dir"
