#!/usr/bin/env bash
# Builds the link's fuzz targets with clang and libFuzzer into BUILD_DIR and
# runs each for its share of SECONDS.
#   tests/fuzz/run.sh BUILD_DIR SECONDS
# Longer runs: give more seconds, or run a target by hand, e.g.
#   BUILD_DIR/fuzz_v2_receiver -max_len=1024 BUILD_DIR/corpus/fuzz_v2_receiver
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${1:?usage: run.sh BUILD_DIR SECONDS}"
SECONDS_TOTAL="${2:?usage: run.sh BUILD_DIR SECONDS}"
TARGETS=(fuzz_v2_receiver fuzz_v1_link fuzz_route)

cmake -S "$HERE" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "${QX_JOBS:-$(nproc)}" >/dev/null

EACH=$(( SECONDS_TOTAL / ${#TARGETS[@]} ))
[ "$EACH" -ge 1 ] || EACH=1
for t in "${TARGETS[@]}"; do
  mkdir -p "$BUILD/corpus/$t"
  echo "fuzzing $t for ${EACH}s"
  "$BUILD/$t" -max_total_time="$EACH" -max_len=1024 -timeout=10 -print_final_stats=0 -artifact_prefix="$BUILD/" \
    "$BUILD/corpus/$t" 2>"$BUILD/$t.log" || { tail -50 "$BUILD/$t.log"; echo "$t failed" >&2; exit 1; }
  grep -E '^(#[0-9]+ *DONE|Done)' "$BUILD/$t.log" | tail -1 || true
done
