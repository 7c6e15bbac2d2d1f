#!/usr/bin/env bash
# Builds everything twice (optimised, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds, then in
# each build every test program whole with its tests in three shuffled
# orders (fixed seeds), the benchmarks briefly, then each fuzz target for a
# short while. Installs missing Debian packages as root.
#
# Every stage runs even when an earlier one failed; the failures are listed
# at the end and the script then exits with status 1 (0 when all passed).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/dependencies.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" || exit 1
ensure_node_modules || exit 1
jobs=$(nproc)
failures=()

failed() {
    failures+=("$1")
    echo "error: $1" >&2
}

# Builds one configuration and runs its tests; a failed build skips the tests
# of that configuration only.
configure_and_test() {
    local name=$1 dir=$2; shift 2
    if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null || ! cmake --build "$dir" -j "$jobs"; then
        failed "$name: the build failed"
        return 1
    fi
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 || failed "$name: tests failed (see above)"
    return 0
}

run_benchmarks() {
    local bench log
    for bench in "$root"/build/release/bench/*_bench; do
        [ -x "$bench" ] || continue
        log="$root/build/release/$(basename "$bench").log"
        echo "-- $(basename "$bench")"
        if ! MORVAK_BENCH_WAIT_SECONDS=1 MORVAK_BENCH_TRANSFER_MIB=1 MORVAK_BENCH_PACED_SECONDS=2 MORVAK_BENCH_REPETITIONS=1 "$bench" --benchmark_min_time=0.01 >"$log" 2>&1; then
            tail -n 20 "$log"
            failed "benchmark $(basename "$bench") failed"
            continue
        fi
        grep -E '^[A-Za-z]' "$log" | grep -vE '^(Run on|CPU Caches|Load Average|Benchmark )' || true
    done
}

echo "== optimised build"
if configure_and_test "optimised build" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    # ctest gives each test a process of its own; here a test meets whatever
    # the tests before it left behind.
    echo "== the test programs whole, in shuffled orders"
    "$root/scripts/shuffle-tests.sh" --jobs "$jobs" "$root/build/release" 2 3 4 ||
        failed "optimised build: a test failed in a shuffled order (see above)"
    echo "== benchmarks, briefly (figures are shown, not asserted; docs/ keeps the measured ones)"
    run_benchmarks
fi
echo "== sanitizer build (address, undefined behaviour)"
if configure_and_test "sanitizer build" "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DMORVAK_SANITIZE=ON \
    -DMORVAK_BENCHMARKS=OFF; then
    echo "== the sanitizer build's test programs whole, in shuffled orders"
    "$root/scripts/shuffle-tests.sh" --jobs "$jobs" "$root/build/asan" 2 3 4 ||
        failed "sanitizer build: a test failed in a shuffled order (see above)"
fi
if [ -x "$root/scripts/fuzz.sh" ]; then
    echo "== fuzz targets, briefly"
    "$root/scripts/fuzz.sh" "${MORVAK_FUZZ_SECONDS:-10}" || failed "fuzzing failed (see above)"
fi

if [ ${#failures[@]} -gt 0 ]; then
    echo
    echo "== ${#failures[@]} stage(s) failed:"
    printf '   %s\n' "${failures[@]}"
    exit 1
fi
echo
echo "== everything passed"
