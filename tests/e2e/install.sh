#!/usr/bin/env bash
# The install step: cmake --install puts the door and every tool into
# PREFIX/bin, where the PATH finds them, and the sample BBS beside them.
# Usage: install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "error: $*" >&2; exit 1; }
for program in vemo_rx $(cd "$2/tools" && echo *); do
    [ -x "$prefix/bin/$program" ] || fail "$program was not installed into PREFIX/bin"
done
[ -f "$prefix/share/vemo_rx/samples/door/VEMO_RX.CFG" ] || fail "the sample door files were not installed"
[ -f "$prefix/share/vemo_rx/samples/host/LASTCALL.DAT" ] || fail "the sample host directory was not installed"
[ -e "$prefix/share/vemo_rx/samples/host/src" ] && fail "the samples' sources were installed"
PATH="$prefix/bin:$PATH" host_files help | grep -q "append-call" || fail "host_files from the PATH did not run"
echo "installed and found on the PATH"
