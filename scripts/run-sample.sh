#!/usr/bin/env bash
# Runs the door on the bundled sample BBS, in local mode on this terminal.
# The door writes the drop file back when it ends, so it runs on a fresh copy
# of samples/host (build/sample/host) and the samples stay as committed; the
# door directory is samples/door, which the door only reads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
host=$root/build/sample/host
rm -rf "$host"
mkdir -p "$(dirname "$host")"
cp -r "$root/samples/host" "$host"
rm -rf "$host/src"
cd "$root/samples/door"
set +e
PCEXPRESS="$host" "$root/build/run/vemo_rx" "$@"
level=$?
set -e
echo "vemo_rx ended with exit level $level"
