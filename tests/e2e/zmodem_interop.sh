#!/usr/bin/env bash
# zmodem_send against rz (lrzsz) and zmodem.js over every kind of line, and a
# table of faults made by a relay. Usage: zmodem_interop.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
exec timeout -k 5 580 /usr/bin/python3 "$source_dir/tests/e2e/zmodem_interop.py" "$build" "$source_dir"
