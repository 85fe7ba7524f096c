#!/usr/bin/env bash
# A transmission far longer than its scene is produced as it is played: 300
# empty AX.25 frames 100000 flags apart (some 240 million bits, seven hours at
# 9600 bit/s), of which the scene takes 50 ms, generates within a small
# address space and in a few seconds at most. Whole-transmission bit and level
# vectors alone would take about a gigabyte.
# usage: bounded_memory.sh PATH/TO/murvane-gen
set -euo pipefail
gen=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

frames=$(printf '{},%.0s' $(seq 299)){}
cat > "$work/scene.json" <<SCENE
{"sample_rate": 2048000, "duration": 0.05,
 "signals": [{"kind": "ax25", "gap_flags": 100000, "frames": [$frames]}]}
SCENE

status=0
(ulimit -v 262144 && timeout 10 "$gen" "$work/scene.json" -o "$work/out.au" --truth "$work/truth.json") || status=$?
if [[ $status -ne 0 ]]; then
  echo "FAIL: murvane-gen exited with $status within 256 MiB of address space and 10 s"; exit 1
fi
# The 24-byte header and 8 bytes for each of 102400 samples; every frame in the truth.
size=$(stat -c %s "$work/out.au")
frames_listed=$(grep -o '"fcs"' "$work/truth.json" | wc -l)
if [[ $size -ne $((24 + 102400 * 8)) || $frames_listed -ne 300 ]]; then
  echo "FAIL: $size bytes of samples, $frames_listed frames in the truth"; exit 1
fi
echo "bounded: ok"
