#!/usr/bin/env bash
# console_attach on a pseudo-terminal against a console socket.
# Usage: console_attach.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
exec timeout -k 5 60 /usr/bin/python3 "$source_dir/tests/e2e/console_attach.py" "$build"
