#!/usr/bin/env bash
# Callers with a UTF-8 terminal, a CP437 terminal and a silent one through
# the stand-in host: the same screen for each, the wire as each expects.
# Usage: standin_utf8.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/e2e/pyte_python.bash"
exec timeout -k 5 120 "$python" "$source_dir/tests/e2e/standin_utf8.py" "$build" "$source_dir"
