#!/usr/bin/env bash
# Runs every benchmark program of the default build and prints its figures and
# ratios. Extra arguments go to each program (e.g. --benchmark_min_time=2).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for b in framework_bench filter_bench mixer_bench demod_bench bits_bench spectrum_bench front_bench gen_bench audio_bench display_bench; do
  echo "===== $b"
  if [[ ! -x "build/default/bench/$b" ]]; then
    echo "not built (a library it compares against is missing; see cmake's configure output)"
    continue
  fi
  "build/default/bench/$b" "$@"
done
# The plain programs: the receiver end to end, the replay of recordings, the
# FM quality table and the pager and AX.25 sensitivity tables.
for b in receiver_bench recording_bench fm_quality paging_sensitivity ax25_sensitivity; do
  echo "===== $b"
  "build/default/bench/$b"
done
