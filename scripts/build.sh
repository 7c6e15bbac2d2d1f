#!/usr/bin/env bash
# Builds the door and every tool (build/run). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/dependencies.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
build=${MORVAK_BUILD_DIR:-$root/build/run}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVAK_TESTS=OFF -DMORVAK_BENCHMARKS=OFF "$@" >/dev/null
# Tests and benchmarks are off, so everything is the door and the tools.
cmake --build "$build"
