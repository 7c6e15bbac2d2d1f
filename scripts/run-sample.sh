#!/usr/bin/env bash
# Runs the door on the bundled sample BBS, in local mode on this terminal:
# the host directory is samples/host, the door directory samples/door.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
cd "$root/samples/door"
set +e
PCEXPRESS="$root/samples/host" "$root/build/run/vemo_rx" "$@"
level=$?
set -e
echo "vemo_rx ended with exit level $level"
