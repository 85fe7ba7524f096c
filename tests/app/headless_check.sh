#!/usr/bin/env bash
# The receiver without its window, as a user runs it on a recording: a missing
# file fails with the reason and a non-zero status, a file without samples ends
# at once, and a short broadcast recording plays into a WAV file with its RDS
# station line printed, after which the program exits by itself; a pager
# recording prints its pages, their control characters escaped; a packet
# recording prints its frames and saves the file it carries in the working
# directory; every mode plays a recording replayed at a low rate. A run with
# the window goes to murvane-window.
# usage: headless_check.sh PATH/TO/murvane PATH/TO/murvane-gen SCENE.json PAGING_SCENE.json AX25_SCENE.json
set -uo pipefail
murvane=$1 gen=$2 scene=$3 pagingScene=$4 ax25Scene=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
run() { timeout 120 "$murvane" --headless --plugin "$work/no-plugin.so" "$@"; }

run --mode wfm "$work/missing.au" > "$work/missing.txt" 2>&1
status=$?
(( status != 0 && status != 124 )) || fail "missing file: exit status $status"
grep -qF "Cannot open sample file $work/missing.au: No such file or directory" "$work/missing.txt" ||
  fail "missing file: no reason given: $(cat "$work/missing.txt")"

"$gen" "$scene" --duration 3 -o "$work/band.au" > /dev/null || fail "generator failed"

# The 24-byte header of a sample file and no sample.
head -c 24 "$work/band.au" > "$work/empty.au"
start=$(date +%s)
run --mode wfm --audio-out "$work/empty.wav" "$work/empty.au" > "$work/empty.txt" 2>&1 ||
  fail "empty file: exit status $? ($(cat "$work/empty.txt"))"
(( $(date +%s) - start < 30 )) || fail "empty file: did not exit at once"
grep -qF "holds no samples" "$work/empty.txt" || fail "empty file: not said: $(cat "$work/empty.txt")"

run --mode wfm --freq 100250000 --audio-out "$work/band.wav" "$work/band.au" > "$work/band.txt" 2> "$work/band.err" ||
  fail "replay: exit status $? ($(cat "$work/band.txt" "$work/band.err"))"
grep -qF "RDS: [KMRV] [MURVANE ]" "$work/band.txt" || fail "replay: no station line: $(cat "$work/band.txt")"
[[ $(head -c 4 "$work/band.wav") == "RIFF" ]] || fail "replay: no WAV file"
size=$(stat -c %s "$work/band.wav")
# About 3 s of 16-bit stereo at 32000 frames/s, less what the filters hold back.
(( size > 44 + 2 * 32000 * 4 && size <= 44 + 3 * 32000 * 4 )) || fail "replay: WAV file of $size bytes"
# Radio text is printed with its control characters escaped: the RadioText's
# closing carriage return appears as \x0D, never raw.
grep -q $'\r' "$work/band.txt" && fail "replay: a raw carriage return reached the console"
grep -q $'\x1b' "$work/band.txt" && fail "replay: a raw escape reached the console"
grep -qF 'Headless \x1b]0;x\x07 test' "$work/band.txt" || fail "replay: the RadioText is not shown escaped: $(cat "$work/band.txt")"

"$gen" "$pagingScene" -o "$work/pager.au" > /dev/null || fail "generator failed on the pager scene"
run --mode paging --freq 99700000 "$work/pager.au" > "$work/pager.txt" 2> "$work/pager.err" ||
  fail "paging: exit status $? ($(cat "$work/pager.txt" "$work/pager.err"))"
# The NUL fill after the text is shown escaped too; the page is the text before it.
sed 's/\(\\x00\)*$//' "$work/pager.txt" | grep -qxF '[POCSAG1200 1234567:3]: Headless \x1b]0;x\x07 page' ||
  fail "paging: no POCSAG page: $(cat "$work/pager.txt")"
grep -qxF '[FLEX16 0054321]: FLEX \x1b[31m red' "$work/pager.txt" || fail "paging: no FLEX page: $(cat "$work/pager.txt")"
grep -q $'\r' "$work/pager.txt" && fail "paging: a raw carriage return reached the console"
grep -q $'\x1b' "$work/pager.txt" && fail "paging: a raw escape reached the console"

"$gen" "$ax25Scene" -o "$work/packet.au" > /dev/null || fail "generator failed on the packet scene"
mkdir "$work/packet"
(cd "$work/packet" && run --mode ax25 --ax25-rate 9600 --ax25-modulation 2FSK --freq 100300000 "$work/packet.au" \
  > "$work/packet.txt" 2> "$work/packet.err") || fail "ax25: exit status $? ($(cat "$work/packet.txt" "$work/packet.err"))"
grep -qF 'recv CQ    =>N0CALL: ' "$work/packet.txt" || fail "ax25: no frame: $(cat "$work/packet.txt")"
grep -qF '"Headless ~[2J frame"' "$work/packet.txt" || fail "ax25: the frame's text: $(cat "$work/packet.txt")"
grep -qF 'Successfully received all file segments' "$work/packet.txt" || fail "ax25: no file: $(cat "$work/packet.txt")"
cmp -s "$work/packet/file0000.txt" "$(dirname "$ax25Scene")/ax25.txt" || fail "ax25: the saved file differs"
grep -q $'\x1b' "$work/packet.txt" && fail "ax25: a raw escape reached the console"
# A recording replayed at a low rate (a sound-card I/Q recording, say) holds a
# narrower band than some filters are set for; each mode still plays it to the
# end, passing what it cannot cut.
for rate in 8000 48000 200000; do
  for mode in wfm nfm paging "ax25 --ax25-modulation AFSK" "ax25 --ax25-rate 115200 --ax25-modulation BPSK"; do
    # shellcheck disable=SC2086 # the mode's own options are meant to split
    run --mode $mode --sample-rate "$rate" --audio-out "$work/low.wav" "$work/band.au" > "$work/low.txt" 2>&1 ||
      fail "$mode at $rate/s: exit status $? ($(tail -5 "$work/low.txt"))"
  done
done
# A run with the window is handed to murvane-window beside the program, which
# says at once that --kiss-wait holds back headless runs only; without it
# beside the program, the hand-off fails with the reason and status 1.
QT_QPA_PLATFORM=offscreen timeout 5 "$murvane" --plugin "$work/no-plugin.so" --kiss-port 1 --kiss-wait \
  "$work/empty.au" > "$work/window.txt" 2>&1
grep -qF -- "--kiss-wait holds back headless runs only" "$work/window.txt" ||
  fail "window: not handed to murvane-window: $(cat "$work/window.txt")"
mkdir "$work/alone" && cp "$murvane" "$work/alone/murvane"
QT_QPA_PLATFORM=offscreen timeout 20 "$work/alone/murvane" "$work/empty.au" > "$work/alone.txt" 2>&1
status=$?
(( status == 1 )) || fail "window program missing: exit status $status"
grep -qF "cannot start the window program $work/alone/murvane-window" "$work/alone.txt" ||
  fail "window program missing: no reason given: $(cat "$work/alone.txt")"
echo "headless receiver works"
