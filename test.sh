#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three
# times: optimised, under AddressSanitizer+UndefinedBehaviorSanitizer, and the
# threaded tests under ThreadSanitizer; last, every fuzz target for 5 s.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh || exit 1

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

passed=0
failed=0
status=0
run() { # preset, build target ("all" for everything), extra ctest arguments...
  local preset=$1 target=$2; shift 2
  echo "=== $preset build ($(( SECONDS / 60 )) min $(( SECONDS % 60 )) s in)"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build "build/$preset" -j"$jobs" --target "$target"; then
    echo "=== $preset build FAILED"
    failed=$((failed + 1)); status=1; return
  fi
  local log="build/$preset/ctest.log"
  ctest --test-dir "build/$preset" -j"$jobs" --output-on-failure "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -n "$line" ]]; then
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - bad)); failed=$((failed + bad))
  fi
  if [[ $rc -ne 0 || -z "$line" ]]; then
    status=1
    [[ -z "$line" ]] && failed=$((failed + 1))
  fi
}

# The fuzz build and 5 s of every fuzz target: a target that crashes counts
# as a failed test, one that runs clean as a passed one.
fuzz_smoke() {
  echo "=== fuzz smoke test ($(( SECONDS / 60 )) min $(( SECONDS % 60 )) s in)"
  mkdir -p build/fuzz
  local log=build/fuzz/smoke.log
  tests/fuzz/run.sh 5 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^fuzz targets: [0-9]+ clean, [0-9]+ crashed$' "$log" | tail -n 1)
  if [[ -n "$line" ]]; then
    passed=$((passed + $(sed -E 's/.*: ([0-9]+) clean.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) crashed$/\1/' <<<"$line")))
  fi
  if [[ $rc -ne 0 || -z "$line" ]]; then
    status=1
    [[ -z "$line" ]] && failed=$((failed + 1))
  fi
}

run default all
run asan all
run tsan murvane_threads_tests -L threads
fuzz_smoke

echo
echo "Summary: $passed passed, $failed failed ($(( SECONDS / 60 )) min $(( SECONDS % 60 )) s)"
exit $status
