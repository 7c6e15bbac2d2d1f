#!/usr/bin/env bash
# The local console's screen against an independent terminal emulator
# (pyte) for the same bytes: colours, cursor moves, erases and a template
# screen, plus the console's deliberate differences.
# Usage: output_terminal_compare.sh BUILD_DIR SOURCE_DIR [FILE...]
set -euo pipefail
build=$1
source_dir=$2
shift 2
source "$source_dir/tests/e2e/pyte_python.bash"
exec "$python" "$source_dir/tests/e2e/output_terminal_compare.py" "$build" "$@"
