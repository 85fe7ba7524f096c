#!/usr/bin/env bash
# Ctrl-C at any moment of start-up (the program loading, the plug-in loading,
# the device opening, the first chunks) ends the receiver as cleanly as later
# on: exit status 0 and a valid WAV (RIFF and data sizes that match the file)
# wherever the audio file was already created. Only an interrupt before the
# program runs any code of its own may end it by the signal, and then it has
# written nothing.
# usage: startup_interrupt_check.sh PATH/TO/murvane PATH/TO/MurvaneSimulator.so
set -uo pipefail
set -m # background jobs keep SIGINT's default action, as at a terminal
murvane=$1 simulator=$2
work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill -KILL "$pid" 2> /dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

valid_wav() { # file: RIFF/WAVE, data chunk at 36, sizes matching the file's length
  local f=$1 size
  size=$(stat -c %s "$f")
  (( size >= 44 )) || { echo "$size bytes"; return 1; }
  [[ $(head -c 4 "$f") == RIFF && $(dd if="$f" bs=1 skip=8 count=4 2> /dev/null) == WAVE &&
     $(dd if="$f" bs=1 skip=36 count=4 2> /dev/null) == data ]] || { echo "no RIFF/WAVE/data header"; return 1; }
  (( $(le32 "$f" 4) == size - 8 )) || { echo "RIFF size $(le32 "$f" 4) for $size bytes"; return 1; }
  (( $(le32 "$f" 40) == size - 44 )) || { echo "data size $(le32 "$f" 40) for $size bytes"; return 1; }
}

ran=0
for delay in 0 0.002 0.005 0.008 0.012 0.016 0.02 0.03 0.04 0.06 0.08 0.1 0.2 0.5; do
  wav="$work/out.wav"
  rm -f "$wav"
  "$murvane" --headless --plugin "$simulator" --mode wfm --freq 99700000 --sample-rate 1024000 \
    --audio-out "$wav" > "$work/out.txt" 2> "$work/err.txt" &
  pid=$!
  sleep "$delay"
  kill -INT "$pid"
  # Generous: a clean stop takes milliseconds.
  for ((i = 0; i < 300; ++i)); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2> /dev/null && fail "interrupted after ${delay}s: still running 30 s later"
  wait "$pid"
  status=$?
  pid=
  if (( status == 130 )); then
    # Ended by the signal's default action: only before main, with nothing written.
    [[ ! -e "$wav" && ! -s "$work/out.txt" ]] ||
      fail "interrupted after ${delay}s: killed by the signal after start-up had begun ($(cat "$work/out.txt"))"
    continue
  fi
  (( status == 0 )) || fail "interrupted after ${delay}s: exit status $status ($(cat "$work/out.txt" "$work/err.txt"))"
  ran=$((ran + 1))
  if [[ -e "$wav" ]]; then
    why=$(valid_wav "$wav") || fail "interrupted after ${delay}s: invalid WAV: $why"
  fi
done
# The later delays land well inside the program on any machine.
(( ran >= 3 )) || fail "only $ran runs got as far as the program's own code"
echo "an interrupt during start-up ends the receiver cleanly"
