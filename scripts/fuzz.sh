#!/usr/bin/env bash
# Builds the fuzz targets (Clang, libFuzzer, ASan + UBSan) in build-fuzz/ and runs each for
# SECONDS (default 60), starting from its seed corpus in tests/fuzz/corpus/; as many at once as
# there are cores (WENDELOR_JOBS=N for fewer).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 fuzz_HemraServer
#
# Fails on a crash, a time-out (an input slower than 1 s), a leak or a sanitizer report; the
# input that did it is kept in build-fuzz/fuzz-artifacts/ and shown here as a hex dump.
# New inputs found along the way collect in build-fuzz/fuzz-corpus/ (not in the repository).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

seconds=${1:-60}
shift || true
case "$seconds" in
'' | *[!0-9]*) echo "fuzz: SECONDS must be a whole number, not [$seconds]" >&2; exit 2 ;;
esac

build_dir="$here/build-fuzz"
"$here/scripts/setup.sh" "$build_dir" -DWENDELOR_FUZZ=ON -DWENDELOR_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for exe in "$build_dir"/tests/fuzz/fuzz_*; do
        [ -f "$exe" ] && [ -x "$exe" ] && targets+=("$(basename "$exe")")
    done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz targets were built" >&2; exit 1; }

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:suppressions=$here/scripts/asan.supp"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen

# Each fuzzer is one thread: as many run at once as there are cores (WENDELOR_JOBS), each for
# its full SECONDS, with its memory capped below; the reports follow in the targets' order.
jobs=${WENDELOR_JOBS:-$(nproc 2>/dev/null || echo 1)}
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
reports="$build_dir/fuzz-logs/reports"
rm -rf "$reports"
mkdir -p "$reports"

# Runs one target; its report goes to stdout, its status to $reports/TARGET.status.
fuzz_one() {
    local target=$1 name exe seeds work artifacts log status execs corpus input
    name=${target#fuzz_}
    exe="$build_dir/tests/fuzz/$target"
    seeds="$here/tests/fuzz/corpus/$name"
    work="$build_dir/fuzz-corpus/$name"
    artifacts="$build_dir/fuzz-artifacts"
    log="$build_dir/fuzz-logs/$target.log"
    echo 1 >"$reports/$target.status"
    [ -x "$exe" ] || { echo "fuzz: $target was not built"; return 0; }
    [ -d "$seeds" ] || { echo "fuzz: $target has no seed corpus in $seeds"; return 0; }
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    rm -f "$artifacts/$target"-*

    status=0
    # The guard only matters if the fuzzer itself hangs; it stops by itself after SECONDS.
    timeout --kill-after=30 $((seconds * 2 + 120)) \
        "$exe" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$work" "$seeds" >"$log" 2>&1 || status=$?

    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    corpus=$(find "$work" -type f | wc -l)
    if [ "$status" -eq 0 ]; then
        echo "$target: passed, ${execs:-?} executions, corpus of $corpus inputs"
        echo 0 >"$reports/$target.status"
        return 0
    fi
    echo "$target: FAILED (exit $status) after ${execs:-?} executions"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed|  \(|fatal: )' "$log" | head -n 10 || true
    # The frames of the program, not those of the sanitizer or the fuzzer.
    grep -E '^    #[0-9]+ ' "$log" | grep -vE '__sanitizer|__asan|__ubsan|__interceptor|fuzzer::|libc\.so' |
        head -n 15 || true
    for input in "$artifacts/$target"-*; do
        [ -f "$input" ] || continue
        echo "input kept in $input ($(stat -c %s "$input") bytes), first 256 bytes:"
        head -c 256 "$input" | od -A d -c | head -n 17
    done
    echo "(full output: $log)"
}

# Stopped early, the fuzzers go too (timeout hands the signal on to its fuzzer).
stop_fuzzers() {
    local pid
    for pid in $(jobs -p); do
        pkill -TERM -P "$pid" 2>/dev/null || true
        kill -TERM "$pid" 2>/dev/null || true
    done
}
trap 'stop_fuzzers; exit 130' INT TERM

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    echo "== $target: ${seconds} s"
    fuzz_one "$target" >"$reports/$target.report" 2>&1 &
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
    cat "$reports/$target.report" 2>/dev/null || true
    if [ "$(cat "$reports/$target.status" 2>/dev/null || echo 1)" = 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
