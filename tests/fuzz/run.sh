#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target (or those named) for
# SECONDS each, up to nproc at once, each on a throw-away copy of its seed
# corpus, so that the tree is never changed. Prints each target's executions
# per second and coverage (libFuzzer's cov: and ft:) and keeps the input of
# every crash under build/fuzz/crashes/. Exits non-zero if a target crashed
# (or could not be run).
#
#   tests/fuzz/run.sh SECONDS [TARGET...]     targets: the names of corpus/*
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

usage() { echo "usage: $0 SECONDS [TARGET...]" >&2; exit 2; }
[[ $# -ge 1 && $1 =~ ^[0-9]+$ && $1 -gt 0 ]] || usage
seconds=$1
shift

# Per target: seconds one input may take, and the memory limit (MB).
declare -A timeout=([scene]=30 [text_escape]=5) rss=([scene]=2048)
all=()
for dir in "$here"/corpus/*/; do all+=("$(basename "$dir")"); done
targets=("${@:-${all[@]}}")
for t in "${targets[@]}"; do
  [[ -d $here/corpus/$t ]] || { echo "no fuzz target $t (known: ${all[*]})" >&2; exit 2; }
done

# libFuzzer comes with clang's runtime libraries.
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (Debian packages clang and libclang-rt-dev; scripts/install-deps.sh installs them)" >&2
  exit 1
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2> "$probe/error"; then
  echo "fuzz: clang++ cannot link a libFuzzer program (Debian package libclang-rt-dev):" >&2
  cat "$probe/error" >&2
  exit 1
fi

cd "$root"
echo "=== fuzz build"
if ! cmake --preset fuzz >/dev/null || ! cmake --build build/fuzz -j"$(nproc)"; then
  echo "=== fuzz build FAILED" >&2
  exit 1
fi

bin=$root/build/fuzz/tests/fuzz
runs=$root/build/fuzz/runs
crashes=$root/build/fuzz/crashes/$(date +%Y%m%d-%H%M%S)
rm -rf "$runs"
mkdir -p "$runs"

# One target in its own folder: a copy of the corpus, its own temporary
# directory, its log.
fuzz_one() {
  local t=$1 work=$runs/$1
  mkdir -p "$work/tmp" "$crashes/$t"
  cp -r "$here/corpus/$t" "$work/corpus"
  (cd "$work" && TMPDIR=$work/tmp "$bin/fuzz_$t" "$work/corpus" \
      -max_total_time="$seconds" -timeout="${timeout[$t]:-10}" -rss_limit_mb="${rss[$t]:-1024}" \
      -print_final_stats=1 -artifact_prefix="$crashes/$t/" > "$work/log" 2>&1)
  echo $? > "$work/rc"
}

# A target whose program the build leaves out (the live source without its
# sources) is not run.
built=()
for t in "${targets[@]}"; do
  if [[ -x $bin/fuzz_$t ]]; then built+=("$t"); else echo "fuzz: $t is not built, not run"; fi
done
targets=("${built[@]}")

echo "=== fuzzing ${targets[*]} for ${seconds} s each"
slots=$(nproc)
for t in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= slots )); do wait -n; done
  fuzz_one "$t" &
done
wait

clean=0
crashed=0
for t in "${targets[@]}"; do
  work=$runs/$t
  rc=$(cat "$work/rc" 2>/dev/null || echo 1)
  # The last status line (DONE, or the last before a crash): "#N ... cov: C ft: F corp: ..."
  line=$(grep -E '^#[0-9]+' "$work/log" | tail -n 1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$line")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$line")
  speed=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$work/log" | tail -n 1)
  runs_done=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$work/log" | tail -n 1)
  printf '%-14s %8s exec/s  %9s runs  cov: %-6s ft: %-6s' "$t" "${speed:-?}" "${runs_done:-?}" "${cov:-?}" "${ft:-?}"
  if [[ $rc == 0 ]]; then
    echo "  clean"
    clean=$((clean + 1))
    rmdir "$crashes/$t" 2>/dev/null
  else
    crashed=$((crashed + 1))
    inputs=$(ls "$crashes/$t" 2>/dev/null | tr '\n' ' ')
    echo "  CRASH (exit $rc): ${inputs:-no input kept}"
    grep -m 3 -E 'ERROR: |runtime error|fuzz check failed|Assertion failed|terminate called' "$work/log" | sed 's/^/    /'
    echo "    log: $work/log; inputs: $crashes/$t/"
  fi
done
rmdir "$crashes" 2>/dev/null
echo "fuzz targets: $clean clean, $crashed crashed"
[[ $crashed -eq 0 ]]
