#!/usr/bin/env bash
# Runs every GoogleTest program of a build whole, in one process each, with
# the tests in a shuffled order: once for each of a few fixed seeds, one seed
# after the other. A test that only passes after (or before) another one, or
# that leaves something behind for the next, fails here; ctest's one process
# per test cannot show that. The seeds are fixed so that a failure found by
# CI is found again by anyone: rerun the program named with the seed shown.
#
# The programs run in parallel, each on its own seeds in turn.
set -uo pipefail

usage() {
    cat <<'EOF'
usage: scripts/shuffle-tests.sh [--jobs N] [--timeout SECONDS] BUILD_DIR [SEED...]

Runs each BUILD_DIR/tests/*_tests program with --gtest_shuffle, once per
seed (default seeds: 2 3 4), programs in parallel (default: nproc jobs).
A program that fails, or runs longer than the timeout (default 900 s for
one seed), is named with its seed and the end of its log. Logs are kept in
BUILD_DIR/shuffle/. Exit status 0 when every run passed, 1 when one failed,
2 on a usage error.
EOF
}

jobs=$(nproc)
limit=900
while [ $# -gt 0 ]; do
    case $1 in
        -h|--help) usage; exit 0 ;;
        --jobs) [ $# -ge 2 ] || { usage >&2; exit 2; }; jobs=$2; shift 2 ;;
        --timeout) [ $# -ge 2 ] || { usage >&2; exit 2; }; limit=$2; shift 2 ;;
        --) shift; break ;;
        -*) echo "shuffle-tests: unknown option $1" >&2; usage >&2; exit 2 ;;
        *) break ;;
    esac
done
[ $# -ge 1 ] || { usage >&2; exit 2; }
build=$(cd "$1" 2>/dev/null && pwd) || { echo "shuffle-tests: no build directory $1" >&2; exit 2; }
shift
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(2 3 4)
for seed in "${seeds[@]}"; do
    [[ $seed =~ ^[0-9]+$ ]] && [ "$seed" -ge 1 ] && [ "$seed" -le 99999 ] ||
        { echo "shuffle-tests: a seed is a number from 1 to 99999, not '$seed'" >&2; exit 2; }
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "shuffle-tests: --jobs needs a positive number, not '$jobs'" >&2; exit 2; }
[[ $limit =~ ^[1-9][0-9]*$ ]] || { echo "shuffle-tests: --timeout needs a positive number, not '$limit'" >&2; exit 2; }

programs=("$build"/tests/*_tests)
[ -x "${programs[0]}" ] || { echo "shuffle-tests: no test programs in $build/tests" >&2; exit 2; }
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
logs="$build/shuffle"
rm -rf "$logs"
mkdir -p "$logs"
echo "shuffled orders, seeds ${seeds[*]}: ${#programs[@]} programs, $jobs at a time"

# One program, each seed in turn; stops at the first seed that fails. Prints
# one line for the program; a failure also leaves a .failed file.
run_program() {
    local program=$1 limit=$2 logs=$3; shift 3
    local name seed log status start
    name=$(basename "$program")
    start=$SECONDS
    for seed in "$@"; do
        log="$logs/$name.seed$seed.log"
        timeout -k 10 "$limit" "$program" --gtest_shuffle --gtest_random_seed="$seed" >"$log" 2>&1
        status=$?
        if [ $status -ne 0 ]; then
            [ $status -eq 124 ] && echo "(timed out after $limit s)" >>"$log"
            printf '%s\n%s\n' "$name --gtest_shuffle --gtest_random_seed=$seed: exit status $status" "$log" \
                >"$logs/$name.failed"
            echo "FAILED  $name, seed $seed (log: $log)"
            return 0
        fi
    done
    echo "passed  $name ($((SECONDS - start)) s)"
}
export -f run_program
export MORVAK_BIN_DIR="$build" MORVAK_SOURCE_DIR="$source_dir"

printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_program "$@"' _ {} "$limit" "$logs" "${seeds[@]}"

failed=("$logs"/*.failed)
if [ -e "${failed[0]}" ]; then
    for file in "${failed[@]}"; do
        echo
        echo "== $(sed -n 1p "$file")"
        log=$(sed -n 2p "$file")
        grep -E '^\[  FAILED  \]|Failure|timed out' "$log" | head -n 20
        tail -n 15 "$log"
    done
    echo "shuffle-tests: ${#failed[@]} program(s) failed in a shuffled order" >&2
    exit 1
fi
echo "every program passed in each shuffled order"
