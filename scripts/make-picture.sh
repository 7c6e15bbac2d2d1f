#!/usr/bin/env bash
# Draws docs/sample-screen.png from the door's own output: the door runs on
# the sample BBS as for a remote caller on node 1, every byte sent to the
# caller is recorded, and ansilove renders those bytes as a PC text screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/dependencies.sh"
ensure_packages "${BUILD_PACKAGES[@]}" ansilove
build=${MORVAK_BUILD_DIR:-$root/build/run}
MORVAK_BUILD_DIR=$build "$root/scripts/build.sh" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The door writes the drop file back: it runs on a copy of the sample host.
cp -r "$root/samples/host" "$work/host"
(cd "$root/samples/door" && PCEXPRESS="$work/host" MORVAK_LOCAL_TERMINAL=off \
    MORVAK_CLOCK="2026-12-22 21:09:00" "$build/caller_capture" -N1 >"$work/screen.ans" </dev/null)
ansilove -c 80 -o "$root/docs/sample-screen.png" "$work/screen.ans" >/dev/null
echo "wrote docs/sample-screen.png"
