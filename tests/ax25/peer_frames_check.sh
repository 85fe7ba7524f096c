#!/usr/bin/env bash
# Frames from an independent encoder: direwolf's gen_packets makes 9600 bit/s
# G3RUH audio, which is frequency-modulated onto a carrier at ±3 kHz and
# replayed through the receiver in 2FSK mode; every frame gen_packets sent is
# logged, with its source, destination and text (gen_packets keeps the line
# end of its message file in the information field: the closing ~). The same
# for its AFSK 1200 audio (APRS) in AFSK mode; and its 100 test frames in
# rising noise, where the receiver must decode at least as many as direwolf's
# atest does on the same signal's FM audio, and only frames that were sent.
# usage: peer_frames_check.sh PATH/TO/murvane PATH/TO/ax25_fm_wav PATH/TO/ax25_fm_audio
set -uo pipefail
murvane=$1 fmwav=$2 fmaudio=$3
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
expectSent() {
  expect 'recv APRS  =>N0CALL: '
  expect '"First frame from gen_packets~"'
  expect 'recv CQ    =>MURVAN: '
  expect '"second frame~"'
  expect 'recv TEST  =>W1AW  : '
  expect '"!4237.14N/07120.83W#third frame with a position~"'
  [[ $(grep -c ' recv ' "$work/out.txt") -eq 3 ]] || fail "not three frames: $(cat "$work/out.txt")"
}
expectSent

# AFSK 1200, gen_packets' default.
gen_packets -r 44100 -o "$work/afsk.wav" "$work/frames.txt" > /dev/null 2>&1 || fail "gen_packets (AFSK) failed"
"$fmwav" "$work/afsk.wav" 3000 "$work/afsk.au" || fail "ax25_fm_wav failed"
(cd "$work" && timeout 120 "$murvane" --headless --plugin "$work/no-plugin.so" --mode ax25 --ax25-modulation AFSK \
  --freq 100000000 afsk.au > out.txt 2> err.txt) ||
  fail "receiver (AFSK): exit status $? ($(cat "$work/out.txt" "$work/err.txt"))"
expectSent

# gen_packets -n 100: its test frames, "... 0001 of 0100" to "... 0100 of 0100",
# in noise that rises from frame to frame; replayed at 256000 samples/s.
gen_packets -n 100 -r 44100 -o "$work/n100.wav" > /dev/null 2>&1 || fail "gen_packets -n 100 failed"
"$fmwav" "$work/n100.wav" 3000 "$work/n100.au" 256000 || fail "ax25_fm_wav failed"
"$fmaudio" "$work/n100.au" "$work/n100fm.wav" 256000 || fail "ax25_fm_audio failed"
peer=$(atest "$work/n100fm.wav" 2>&1 | sed -n 's/^\([0-9]*\) packets decoded.*/\1/p')
[[ -n $peer ]] || fail "atest printed no count"
(cd "$work" && timeout 300 "$murvane" --headless --plugin "$work/no-plugin.so" --mode ax25 --ax25-modulation AFSK \
  --sample-rate 256000 --freq 100000000 n100.au > n100.txt 2> n100.err) ||
  fail "receiver (AFSK, 100 frames): exit status $? ($(cat "$work/n100.err"))"
frames=$(grep -c ' recv ' "$work/n100.txt")
sent=$(grep -cE ' recv TEST  =>WB2OSZ: .* ",The quick brown fox jumps over the lazy dog!  0(0[0-9][1-9]|0[1-9]0|100) of 0100"$' \
  "$work/n100.txt")
distinct=$(grep ' recv ' "$work/n100.txt" | sed 's/^\[[^]]*\] //' | sort -u | wc -l)
(( frames == sent && distinct == frames )) ||
  fail "frames that were not sent, or twice: $frames logged, $sent sent ones, $distinct distinct ($(cat "$work/n100.txt"))"
(( frames >= peer )) || fail "$frames of 100 frames decoded, atest $peer"
echo "gen_packets frames decode (AFSK 1200 in rising noise: $frames of 100, atest $peer)"
