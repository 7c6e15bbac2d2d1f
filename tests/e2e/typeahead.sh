#!/usr/bin/env bash
# The run scripts drop keys typed before the door starts (tests/e2e/typeahead.py).
# Usage: typeahead.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$2" && pwd)
exec /usr/bin/python3 "$source_dir/tests/e2e/typeahead.py" "$source_dir"
