#!/usr/bin/env bash
# Builds every fuzz target as a libFuzzer program with clang, the whole tree instrumented
# (-fsanitize=fuzzer-no-link,address,undefined on every library, so coverage counts inside the
# libraries, not only in the harness), and runs each for SECONDS (default 60) from its seeds.
# Prints each target's final coverage (edges, libFuzzer's cov:) and fails when any target
# finds a crash, a leak, undefined behaviour or a timeout; the input that did it is kept in
# the run folder, whose path is printed.
#   scripts/fuzz.sh [SECONDS]
# FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (build parallelism, default 6),
# FUZZ_TARGETS (a regular expression that picks targets by name, default all).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-6}
PICK=${FUZZ_TARGETS:-.}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVIK_FUZZ=ON >/dev/null
cmake --build "$BUILD_DIR" --target fuzz_targets --parallel "$JOBS"

RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/halvik-fuzz-XXXXXX")
# Leaks are looked for once, when each run ends (LeakSanitizer at exit): libFuzzer's own check
# after every input whose allocations outlive it (the settings store's and the log's lazily
# made state do) re-runs the input under LeakSanitizer and slows fuzzing fifty-fold.
# Each run's private settings and temporary files: the settings store syncs every write to
# disk, which on a busy disk costs more than a decode; in memory it costs nothing.
SCRATCH=${FUZZ_SCRATCH:-/dev/shm}
[[ -d $SCRATCH && -w $SCRATCH ]] || SCRATCH=${TMPDIR:-/tmp}
# With the shared sanitizer runtime, libFuzzer's link puts the C++ library ahead of it; that
# library intercepts nothing, so the order check is turned off.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:verify_asan_link_order=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
printf '%-34s %8s %8s %10s\n' target edges features runs
for program in "$BUILD_DIR"/bin/*_libfuzzer; do
  name=$(basename "$program" _libfuzzer)
  [[ $name =~ $PICK ]] || continue
  work=$RUN_DIR/$name
  mkdir -p "$work/corpus" "$work/made" "$work/artifacts"
  seeds=tests/fuzz/corpus/$name
  [[ -d $seeds ]] || seeds=
  # New inputs go to the run's own corpus; the checked-in seeds stay as they are. Each run has
  # a settings folder of its own.
  status=0
  FUZZ_SEED_DIR="$work/made" TMPDIR=$SCRATCH sh tests/support/run_isolated.sh "$program" \
    -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -detect_leaks=0 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/made" ${seeds:+"$seeds"} \
    >"$work/log" 2>&1 || status=$?
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -n 1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$work/log" | tail -n 1 | cut -d' ' -f2 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1 || true)
  printf '%-34s %8s %8s %10s' "$name" "${cov:--}" "${ft:--}" "${runs:--}"
  if ((status != 0)); then
    printf '  FAILED (status %d, log %s)\n' "$status" "$work/log"
    failed+=("$name")
  else
    printf '\n'
  fi
done
if ((${#failed[@]} > 0)); then
  echo "failing targets: ${failed[*]} (run folder $RUN_DIR)"
  exit 1
fi
rm -rf "$RUN_DIR"
