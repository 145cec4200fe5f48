#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into BUILD_DIR and runs
# each for its share of SECONDS (with --each: SECONDS each), starting from the
# kept corpus (tests/fuzz/corpus/<target>, never written) and what earlier
# runs found (BUILD_DIR/corpus/<target>). Prints the executions of each.
#   tests/fuzz/run.sh BUILD_DIR SECONDS [--each]
# One target by hand, e.g.
#   BUILD_DIR/fuzz_rack -max_len=1024 BUILD_DIR/corpus/fuzz_rack tests/fuzz/corpus/fuzz_rack
# AddressSanitizer runs without allocation stacks, fill bytes and with a
# smaller quarantine (a use of memory freed 16 MB of frees earlier goes
# unseen): each input's fresh memory otherwise costs more than the input.
# Rerun a crash input with ASAN_OPTIONS= for its allocation and free stacks.
set -euo pipefail
export ASAN_OPTIONS="${ASAN_OPTIONS-malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=16}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${1:?usage: run.sh BUILD_DIR SECONDS [--each]}"
SECONDS_TOTAL="${2:?usage: run.sh BUILD_DIR SECONDS [--each]}"
TARGETS=(fuzz_v2_receiver fuzz_v1_link fuzz_route fuzz_config_check fuzz_mode_handover fuzz_qxpref
         fuzz_control fuzz_racksim_script fuzz_rack)

cmake -S "$HERE" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "${QX_JOBS:-$(nproc)}" -- "${TARGETS[@]}" >/dev/null

if [ "${3:-}" = "--each" ]; then
  EACH="$SECONDS_TOTAL"
else
  EACH=$(( SECONDS_TOTAL / ${#TARGETS[@]} ))
fi
[ "$EACH" -ge 1 ] || EACH=1
printf '%-22s %14s %8s\n' target executions seconds
for t in "${TARGETS[@]}"; do
  mkdir -p "$BUILD/corpus/$t"
  "$BUILD/$t" -max_total_time="$EACH" -max_len=1024 -timeout=10 -print_final_stats=1 -artifact_prefix="$BUILD/" \
    "$BUILD/corpus/$t" "$HERE/corpus/$t" 2>"$BUILD/$t.log" || { tail -50 "$BUILD/$t.log"; echo "$t failed" >&2; exit 1; }
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/$t.log" | tail -1)"
  printf '%-22s %14s %8s\n' "$t" "${runs:-?}" "$EACH"
done
