#!/usr/bin/env bash
# Telnet callers through the stand-in host started the way the hosts of
# DOOR32.SYS, DOOR.SYS and DORINFO1.DEF start a door, each watched in an
# independent terminal: screen, the door's own caller log, the call going on
# with the host after the door.
# Usage: standin_launches.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
exec timeout -k 5 120 "$python" "$source_dir/tests/e2e/standin_launches.py" "$build" "$source_dir"
