#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (fuzzer, AddressSanitizer, UBSan) in
# build-fuzz/ and runs them one after another, each in one process for the given seconds:
#   bench/fuzz.sh [seconds per target, default 60] [target...]
# Each target first replays its kept crash inputs (fuzz/regressions/<target>/), then fuzzes from
# its seed corpus (fuzz/corpus/<target>/, read only) into build-fuzz/corpus/<target>/. A new crash
# input lands in build-fuzz/artifacts/<target>/; copy it to fuzz/regressions/<target>/ once fixed.
# Prints the executions and coverage of each run; exits non-zero when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
# Every target has its seed corpus under fuzz/corpus, named after it.
[ ${#targets[@]} -gt 0 ] || targets=($(ls fuzz/corpus))
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORBEL_FUZZ=ON \
    -DVORBEL_WERROR=OFF -DVORBEL_TESTS=OFF -DVORBEL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzzer}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
summary=()
for target in "${targets[@]}"; do
    fuzzer=$build/fuzz/${target}_fuzzer
    log=$build/logs/$target.log
    mkdir -p "$build/corpus/$target" "$build/artifacts/$target" "$build/logs"
    : >"$log"

    regressions=(fuzz/regressions/"$target"/*)
    if [ -e "${regressions[0]}" ] && ! "$fuzzer" "${regressions[@]}" >>"$log" 2>&1; then
        echo "fuzz: $target fails on a kept crash input (see $log)" >&2
        failed+=("$target")
        continue
    fi

    options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
             -artifact_prefix="$build/artifacts/$target/")
    [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
    echo "fuzz: $target for ${seconds}s"
    if ! "$fuzzer" "${options[@]}" "$build/corpus/$target" "fuzz/corpus/$target" >>"$log" 2>&1; then
        echo "fuzz: $target found a fault (see $log and $build/artifacts/$target/)" >&2
        tail -n 40 "$log" >&2
        failed+=("$target")
    fi
    # The last status line holds the coverage; the final stats the executions.
    status=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
    corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$status")
    summary+=("$(printf '%-14s %12s %9s %7s %7s %7s' "$target" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" \
        "${corp:-?}")")
done

printf '%-14s %12s %9s %7s %7s %7s\n' target executions exec/s cov ft corpus
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
