#!/usr/bin/env bash
# The door started from DOOR32.SYS (inherited socket pair and TCP socket),
# DOOR.SYS and DORINFO1.DEF (standard input and output): the caller's screen,
# seen by pyte, equals the door's local page.
# Usage: door_drop_files.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
exec "$python" "$source_dir/tests/e2e/door_drop_files.py" "$build" "$source_dir/samples/door"
