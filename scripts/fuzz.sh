#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/fuzz) and runs each one for N seconds
# (the first argument, default 10), starting from its seeds in
# fuzz/corpus/<name>/ with fuzz/<name>.dict. Fails when a target crashes;
# the crashing input is kept in fuzz/findings/. New inputs a run finds go to
# build/fuzz/corpus/<name>/, never into the seed folders. Every target runs
# even after one crashed; the status is 1 when any did.
#   scripts/fuzz.sh            # about 10 seconds a target
#   scripts/fuzz.sh 14400      # four hours a target
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/dependencies.sh"
ensure_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

seconds=${1:-10}
build=$root/build/fuzz
findings=$root/fuzz/findings
jobs=$(nproc)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DMORVAK_FUZZ=ON -DMORVAK_TESTS=OFF -DMORVAK_BENCHMARKS=OFF >/dev/null

targets=()
for source in "$root"/fuzz/*_fuzz.cpp; do
    [ -e "$source" ] || continue
    targets+=("$(basename "$source" .cpp)")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/build.log" || { tail -n 40 "$build/build.log"; exit 1; }

mkdir -p "$findings"
crashed=()
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for target in "${targets[@]}"; do
    name=${target%_fuzz}
    work=$build/corpus/$name
    mkdir -p "$work"
    options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/$name-")
    [ -f "$root/fuzz/$name.dict" ] && options+=(-dict="$root/fuzz/$name.dict")
    seeds=()
    [ -d "$root/fuzz/corpus/$name" ] && seeds+=("$root/fuzz/corpus/$name")
    echo "== $target for ${seconds}s"
    # libFuzzer writes new inputs into the first folder only.
    if ! "$build/fuzz/$target" "${options[@]}" "$work" "${seeds[@]}" >"$build/$target.log" 2>&1; then
        tail -n 40 "$build/$target.log"
        echo "error: $target crashed; the input is in $findings/" >&2
        crashed+=("$target")
        continue
    fi
    # The rate shows a target that waits instead of exploring.
    grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|Done" "$build/$target.log" | tail -n 3 || true
done
if [ ${#crashed[@]} -gt 0 ]; then
    echo "error: ${#crashed[@]} fuzz target(s) crashed: ${crashed[*]}" >&2
    exit 1
fi
echo "fuzz targets ran without a crash"
