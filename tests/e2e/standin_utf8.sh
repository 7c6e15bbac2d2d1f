#!/usr/bin/env bash
# Callers with a UTF-8 terminal, a CP437 terminal and a silent one through
# the stand-in host: the same screen for each, the wire as each expects.
# Usage: standin_utf8.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
if ! /usr/bin/python3 -c "import pyte" 2>/dev/null; then
    source "$source_dir/scripts/dependencies.sh"
    ensure_packages python3-pyte
fi
exec timeout -k 5 120 /usr/bin/python3 "$source_dir/tests/e2e/standin_utf8.py" "$build" "$source_dir"
