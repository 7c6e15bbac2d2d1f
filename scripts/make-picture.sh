#!/usr/bin/env bash
# Draws docs/sample-screen.png from the door's own output: the door runs on
# the sample BBS as for a remote caller on node 1 and every byte sent to the
# caller is recorded. pyte plays the caller's terminal; its screen goes to
# ansilove as whole rows of cells (scripts/pc_screen_picture.py), drawn at
# twice the size so the one-pixel lines of the frame survive a viewer's
# scaling, and the picture is then checked cell by cell against pyte's screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/dependencies.sh"
ensure_packages "${BUILD_PACKAGES[@]}" ansilove python3-pyte
python=/usr/bin/python3
build=${MORVAK_BUILD_DIR:-$root/build/run}
echo "building in $build ..."
MORVAK_BUILD_DIR=$build "$root/scripts/build.sh" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The door writes the drop file back: it runs on a copy of the sample host.
cp -r "$root/samples/host" "$work/host"
(cd "$root/samples/door" && PCEXPRESS="$work/host" MORVAK_LOCAL_TERMINAL=off \
    MORVAK_CLOCK="2026-12-22 21:09:00" "$build/caller_capture" -N1 >"$work/door.ans" </dev/null)
"$python" "$root/scripts/pc_screen_picture.py" screen "$work/door.ans" "$work/screen.ans"
ansilove -q -r -c 80 -o "$work/screen.png" "$work/screen.ans"
if ! "$python" "$root/scripts/pc_screen_picture.py" check "$work/door.ans" "$work/screen.png"; then
    echo "error: ansilove's picture differs from the caller's screen; docs/sample-screen.png is left as it was" >&2
    exit 1
fi
cp "$work/screen.png" "$root/docs/sample-screen.png"
echo "wrote docs/sample-screen.png (checked against the caller's screen)"
