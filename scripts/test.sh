#!/usr/bin/env bash
# Builds everything twice (optimised, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds, then each
# fuzz target for a short while. Installs missing Debian packages as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/dependencies.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_node_modules
jobs=$(nproc)

configure_and_test() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

echo "== optimised build"
configure_and_test "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== benchmarks, briefly (figures are shown, not asserted; docs/ keeps the measured ones)"
for bench in "$root"/build/release/bench/*_bench; do
    [ -x "$bench" ] || continue
    log="$root/build/release/$(basename "$bench").log"
    echo "-- $(basename "$bench")"
    if ! MORVAK_BENCH_WAIT_SECONDS=1 MORVAK_BENCH_TRANSFER_MIB=1 MORVAK_BENCH_REPETITIONS=1 "$bench" --benchmark_min_time=0.01 >"$log" 2>&1; then
        tail -n 20 "$log"
        echo "error: $(basename "$bench") failed" >&2
        exit 1
    fi
    grep -E '^[A-Za-z]' "$log" | grep -vE '^(Run on|CPU Caches|Load Average|Benchmark )' || true
done
echo "== sanitizer build (address, undefined behaviour)"
configure_and_test "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DMORVAK_SANITIZE=ON -DMORVAK_BENCHMARKS=OFF
if [ -x "$root/scripts/fuzz.sh" ]; then
    echo "== fuzz targets, briefly"
    "$root/scripts/fuzz.sh" "${MORVAK_FUZZ_SECONDS:-10}"
fi
