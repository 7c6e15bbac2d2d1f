#!/usr/bin/env bash
# The local console's screen against an independent terminal emulator
# (pyte) for the same bytes: colours, cursor moves, erases and a template
# screen, plus the console's deliberate differences.
# Usage: output_terminal_compare.sh BUILD_DIR SOURCE_DIR [FILE...]
set -euo pipefail
build=$1
source_dir=$2
shift 2
python=/usr/bin/python3
if ! "$python" -c "import pyte" 2>/dev/null; then
    source "$source_dir/scripts/dependencies.sh"
    ensure_packages python3-pyte
fi
exec "$python" "$source_dir/tests/e2e/output_terminal_compare.py" "$build" "$@"
