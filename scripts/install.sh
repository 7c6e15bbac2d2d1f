#!/usr/bin/env bash
# Builds the door and its tools (build/run) and installs them, stripped:
#   scripts/install.sh [--from BUILD_DIR] [PREFIX]    # default PREFIX: ~/.local
# puts vemo_rx and the tools (host_standin, host_files, caller_capture,
# console_attach, zmodem_send, dos_exec) into PREFIX/bin, the sample BBS
# (with the command processor the sysop's shell starts) into
# PREFIX/share/vemo_rx/samples, and the README with the documentation into
# PREFIX/share/doc/vemo_rx. PREFIX/bin must be on the PATH.
# --from installs what BUILD_DIR already holds, without building.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: scripts/install.sh [--from BUILD_DIR] [PREFIX]    (default PREFIX: ~/.local)"; }
build=
case "${1:-}" in
-h | --help) usage; exit 0 ;;
--from)
    [ $# -ge 2 ] || { usage >&2; exit 2; }
    build=$2
    shift 2
    ;;
-*) echo "install.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
prefix=${1:-$HOME/.local}
if [ -z "$build" ]; then
    build=${MORVAK_BUILD_DIR:-$root/build/run}
    echo "building in $build ..."
    MORVAK_BUILD_DIR=$build "$root/scripts/build.sh" >/dev/null
fi
[ -f "$build/cmake_install.cmake" ] || { echo "install.sh: $build is not a build directory" >&2; exit 1; }
# Stripped: without the symbols and debug information (and the build's
# paths in them) each program is a fraction of its build-tree size.
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
echo "installed into $prefix/bin: vemo_rx and the tools ($(cd "$root/tools" && echo *))"
case ":$PATH:" in
*":$prefix/bin:"*) ;;
*) echo "note: $prefix/bin is not on the PATH; add it, e.g. export PATH=\"$prefix/bin:\$PATH\"" ;;
esac
