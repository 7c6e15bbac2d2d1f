#!/usr/bin/env bash
# zmodem_send with entry names made to mislead, to Debian's rz and zmodem.js.
# Usage: zmodem_hostile_names.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
exec timeout -k 5 300 /usr/bin/python3 "$source_dir/tests/e2e/zmodem_hostile_names.py" "$build" "$source_dir"
