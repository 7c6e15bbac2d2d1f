#!/usr/bin/env bash
# Regenerates the sample BBS's binary files from their sources, byte for
# byte: the host files in samples/host from the text forms in
# samples/host/src with host_files, and the door's screen template
# samples/door/VEMO_RX.ANS with make-template.py.
#
# Usage: scripts/make-samples.sh [HOST_FILES_PROGRAM]
# Without an argument host_files is built first (build/run, or
# MORVAK_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
    host_files=$1
else
    "$root/scripts/build.sh" >/dev/null
    host_files=${MORVAK_BUILD_DIR:-$root/build/run}/host_files
fi

host=$root/samples/host
make_host_file() {  # KIND NAME
    "$host_files" create "$1" "$host/src/$2.txt" "$host/$2"
}
# Node 0 is a local logon (the sample runs on the sysop's screen); node 1 is
# the same caller on a remote line, for runs that show the caller's side.
make_host_file dropfile PCEDOOR.DA0
make_host_file hostconfig EXPRESS.CF0
make_host_file dropfile PCEDOOR.DA1
make_host_file hostconfig EXPRESS.CF1
make_host_file callerlog LASTCALL.DAT
make_host_file conferences CONFER.CFG

/usr/bin/python3 "$root/scripts/make-template.py" "$root/samples/door/VEMO_RX.ANS"
echo "samples regenerated"
