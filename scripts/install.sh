#!/usr/bin/env bash
# Builds the door and its tools (build/run) and installs them:
#   scripts/install.sh [PREFIX]      # default PREFIX: ~/.local
# puts vemo_rx and the tools (host_standin, host_files, caller_capture,
# console_attach) into PREFIX/bin,
# the sample BBS into PREFIX/share/vemo_rx/samples and the documentation
# into PREFIX/share/doc/vemo_rx. PREFIX/bin must be on the PATH.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$HOME/.local}
"$root/scripts/build.sh" >/dev/null
cmake --install "${MORVAK_BUILD_DIR:-$root/build/run}" --prefix "$prefix" >/dev/null
echo "installed into $prefix/bin: vemo_rx and the tools ($(cd "$root/tools" && echo *))"
case ":$PATH:" in
*":$prefix/bin:"*) ;;
*) echo "note: $prefix/bin is not on the PATH; add it, e.g. export PATH=\"$prefix/bin:\$PATH\"" ;;
esac
