#!/usr/bin/env bash
# Telnet callers through the stand-in host, each watched in an independent
# terminal: screen, exit levels, host files, time watches, hang-ups.
# Usage: standin_calls.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
exec timeout -k 5 120 "$python" "$source_dir/tests/e2e/standin_calls.py" "$build" "$source_dir"
