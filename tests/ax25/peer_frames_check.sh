#!/usr/bin/env bash
# Frames from an independent encoder: direwolf's gen_packets makes 9600 bit/s
# G3RUH audio, which is frequency-modulated onto a carrier at ±3 kHz and
# replayed through the receiver in 2FSK mode; every frame gen_packets sent is
# logged, with its source, destination and text (gen_packets keeps the line
# end of its message file in the information field: the closing ~).
# usage: peer_frames_check.sh PATH/TO/murvane PATH/TO/ax25_fm_wav
set -uo pipefail
murvane=$1 fmwav=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v gen_packets > /dev/null || fail "gen_packets (Debian package direwolf) is not installed"

printf '%s\n' 'N0CALL-1>APRS,WIDE1-1:First frame from gen_packets' 'MURVAN>CQ:second frame' \
  'W1AW-7>TEST:!4237.14N/07120.83W#third frame with a position' > "$work/frames.txt"
gen_packets -B 9600 -r 48000 -o "$work/gp.wav" "$work/frames.txt" > /dev/null 2>&1 || fail "gen_packets failed"
"$fmwav" "$work/gp.wav" 3000 "$work/gp.au" || fail "ax25_fm_wav failed"
(cd "$work" && timeout 120 "$murvane" --headless --plugin "$work/no-plugin.so" --mode ax25 --ax25-rate 9600 \
  --ax25-modulation 2FSK --ax25-training 256 --freq 100000000 gp.au > out.txt 2> err.txt) ||
  fail "receiver: exit status $? ($(cat "$work/out.txt" "$work/err.txt"))"
expect() { grep -qF -- "$1" "$work/out.txt" || fail "missing: $1 ($(cat "$work/out.txt"))"; }
expect 'recv APRS  =>N0CALL: '
expect '"First frame from gen_packets~"'
expect 'recv CQ    =>MURVAN: '
expect '"second frame~"'
expect 'recv TEST  =>W1AW  : '
expect '"!4237.14N/07120.83W#third frame with a position~"'
[[ $(grep -c ' recv ' "$work/out.txt") -eq 3 ]] || fail "not three frames: $(cat "$work/out.txt")"
echo "gen_packets frames decode"
