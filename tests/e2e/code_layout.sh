#!/usr/bin/env bash
# The source tree keeps the shape docs/ARCHITECTURE.md gives it: folder
# sizes, platform/'s rooms and their layers, no circles of includes.
# Usage: code_layout.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
exec /usr/bin/python3 "$2/tests/e2e/code_layout.py" "$2"
