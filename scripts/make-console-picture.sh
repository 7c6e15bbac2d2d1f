#!/usr/bin/env bash
# Draws docs/sysop-console-status.png: page 1 of the status bar as a sysop's
# viewer shows it during a call through the stand-in host (see
# scripts/make-console-picture.py), rendered by ansilove.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/dependencies.sh"
ensure_packages "${BUILD_PACKAGES[@]}" ansilove python3-pyte
build=${MORVAK_BUILD_DIR:-$root/build/run}
MORVAK_BUILD_DIR=$build "$root/scripts/build.sh" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/scripts/make-console-picture.py" "$build" "$root" "$work/status.ans" >/dev/null
ansilove -c 80 -o "$root/docs/sysop-console-status.png" "$work/status.ans" >/dev/null
echo "wrote docs/sysop-console-status.png"
