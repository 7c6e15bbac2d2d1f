#!/usr/bin/env bash
# The bytes the door sends a remote caller for the sample BBS, shown by an
# independent terminal emulator (pyte), equal the door's own local page.
# Usage: door_caller_screen.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
exec "$python" "$source_dir/tests/e2e/door_caller_screen.py" "$build" \
    "$source_dir/samples/door" "$source_dir/samples/host" 1
