#!/usr/bin/env bash
# The install step: scripts/install.sh puts the door and every tool into
# PREFIX/bin, stripped, where the PATH finds them; the sample BBS with its
# command processor beside them; the README with the documents it links to.
# Usage: install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "error: $*" >&2; exit 1; }
install_script=$source_dir/scripts/install.sh

"$install_script" --help | grep -q "usage: scripts/install.sh" || fail "--help gives no usage on standard output"
status=0
"$install_script" --bogus >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "an unknown option ends with status $status, not 2"

"$install_script" --from "$build" "$prefix" >/dev/null
# Without debug information an optimised build names no source file; a
# Debug build's assertions and a sanitizer's reports name theirs in the code.
paths_in_code=false
grep -Eq '^CMAKE_BUILD_TYPE:STRING=(Debug|)$|^MORVAK_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" && paths_in_code=true
# Each folder of tools/ is a program; a file beside them is shared source.
for program in vemo_rx $(cd "$source_dir/tools" && for folder in */; do echo "${folder%/}"; done); do
    installed=$prefix/bin/$program
    [ -x "$installed" ] || fail "$program was not installed into PREFIX/bin"
    grep -qw "$program" "$source_dir/README.md" || fail "the README does not name $program"
    readelf -S --wide "$installed" | grep -Eq '\.symtab|\.debug_' && fail "$program was installed with symbols"
    if ! $paths_in_code && grep -aqF "$source_dir/" "$installed"; then
        fail "$program still holds the source tree's path"
    fi
done
samples=$prefix/share/vemo_rx/samples
[ -f "$samples/door/VEMO_RX.CFG" ] || fail "the sample door files were not installed"
[ -f "$samples/host/LASTCALL.DAT" ] || fail "the sample host directory was not installed"
[ -e "$samples/host/src" ] && fail "the samples' sources were installed"
[ -f "$samples/README.md" ] || fail "the samples' README was not installed"
status=0
"$samples/dos/COMMAND.COM" /C 'exit 3' || status=$?
[ "$status" -eq 3 ] || fail "the installed COMMAND.COM did not run its /C line (status $status)"
docs=$prefix/share/doc/vemo_rx
[ -f "$docs/README.md" ] || fail "the README was not installed"
grep -o 'docs/[a-z-]*\.\(md\|png\)' "$docs/README.md" | sort -u | while read -r linked; do
    [ -f "$docs/$linked" ] || fail "the installed README links to $linked, which is not beside it"
done
PATH="$prefix/bin:$PATH" host_files help | grep -q "append-call" || fail "host_files from the PATH did not run"
echo "installed stripped and found on the PATH"
