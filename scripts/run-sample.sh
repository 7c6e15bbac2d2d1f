#!/usr/bin/env bash
# Runs the door on the bundled sample BBS, in local mode on this terminal.
# The door writes the drop file back when it ends, so it runs on a fresh copy
# of samples/host (build/sample/host) and the samples stay as committed; the
# door directory is samples/door, which the door only reads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/terminal_input.bash"
# The build's progress shows (the first one takes a minute or so).
echo "building the door and its tools in build/run ..."
"$root/scripts/build.sh"
host=$root/build/sample/host
rm -rf "$host"
mkdir -p "$(dirname "$host")"
cp -r "$root/samples/host" "$host"
rm -rf "$host/src"
mkdir -p "$root/build/sample/tmp"
cd "$root/samples/door"
# Keys pressed during the build would reach the door as its first key.
discard_typeahead
set +e
# The sysop's shell (Alt-J) starts the sample board's COMMAND.COM from drive
# C and swaps the door to drive T when it needs a file.
MORVAK_DRIVES="C=$root/samples;T=$root/build/sample/tmp" \
DOS_COMSPEC='C:\DOS\COMMAND.COM' DOS_PATH='C:\DOS' DOS_TMP='T:\' \
PCEXPRESS="$host" "$root/build/run/vemo_rx" "$@"
level=$?
set -e
echo "vemo_rx ended with exit level $level"
