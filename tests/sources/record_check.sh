#!/usr/bin/env bash
# murvane-record as a user runs it: one second from the simulator into a
# sample file and into a SigMF pair, a clear failure without a plug-in, and
# the exit statuses. Tuned away from the demo band, so the simulator keeps
# real time in the sanitizer builds too.
# usage: record_check.sh PATH/TO/murvane-record PATH/TO/MurvaneSimulator.so
set -uo pipefail
record=$1 simulator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$record" --plugin "$simulator" --center 433920000 --sample-rate 1024000 --seconds 1 -o "$work/band.au" > "$work/out.txt" 2> "$work/err.txt" ||
  fail "exit status $? (stderr: $(cat "$work/err.txt"))"
grep -qF "Device string: Murvane simulator" "$work/err.txt" || fail "no device line on stderr: $(cat "$work/err.txt")"
grep -qF "Recorded " "$work/out.txt" || fail "no summary: $(cat "$work/out.txt")"
[[ $(head -c 4 "$work/band.au") == ".snd" ]] || fail "no sample file header"
size=$(stat -c %s "$work/band.au")
# About one second at 1024000 samples/s (generous bounds), 8 bytes each, after the 24-byte header.
(( size > 24 + 256000 * 8 && size < 24 + 2048000 * 8 && (size - 24) % 8 == 0 )) || fail "file of $size bytes"
grep -qF "at 433.92 MHz, 1024000 samples/s" "$work/out.txt" || fail "not tuned as asked: $(cat "$work/out.txt")"

# A SigMF pair: both files, the device's rate and centre in the metadata.
"$record" --plugin "$simulator" --center 433920000 --sample-rate 1024000 --seconds 1 -o "$work/band.sigmf-data" \
  > "$work/sigmf.txt" 2> "$work/err.txt" || fail "SigMF: exit status $? (stderr: $(cat "$work/err.txt"))"
[[ -f "$work/band.sigmf-data" && -f "$work/band.sigmf-meta" ]] || fail "SigMF: not both files: $(ls "$work")"
size=$(stat -c %s "$work/band.sigmf-data")
(( size > 256000 * 8 && size < 2048000 * 8 && size % 8 == 0 )) || fail "SigMF data of $size bytes"
jq -e '.global["core:datatype"] == "cf32_le" and .global["core:sample_rate"] == 1024000
       and .global["core:recorder"] == "murvane-record" and .global["core:version"] == "1.0.0"
       and (.captures | length) == 1 and .captures[0]["core:sample_start"] == 0
       and .captures[0]["core:frequency"] == 433920000 and .annotations == []' "$work/band.sigmf-meta" > /dev/null ||
  fail "SigMF metadata: $(cat "$work/band.sigmf-meta")"
# An extension of no recording is bad usage, the message listing those understood; nothing is written.
"$record" --plugin "$simulator" --seconds 1 -o "$work/band.mp3" > /dev/null 2> "$work/err.txt"
status=$?
(( status == 2 )) || fail "an unknown extension gave status $status, not 2"
grep -qF '".mp3" is not an extension of a recording: give .au, .wav, .sigmf-data' "$work/err.txt" ||
  fail "no list of the extensions: $(cat "$work/err.txt")"
[[ ! -e "$work/band.mp3" ]] || fail "wrote band.mp3"

"$record" --plugin "$work/none.so" --seconds 1 > "$work/none.txt" 2>&1 && fail "success without a plug-in"
grep -qF "cannot load $work/none.so" "$work/none.txt" || fail "no reason given: $(cat "$work/none.txt")"
# Exit statuses: a failure at run time is 1, bad usage 2.
"$record" --plugin "$work/none.so" --seconds 1 > /dev/null 2>&1
status=$?
(( status == 1 )) || fail "a plug-in that cannot load gave status $status, not 1"
"$record" --no-such-option > /dev/null 2>&1
status=$?
(( status == 2 )) || fail "an unknown option gave status $status, not 2"
echo "murvane-record works"
