#!/usr/bin/env bash
# Live reception headless from the simulator, given the station's frequency
# and no centre: the device is centred a quarter of the sample rate below the
# station (as the plug-in reports it), and the station's programme service
# name is decoded. Stopped with SIGTERM once the name is printed, as Ctrl-C
# would; it must then exit with status 0.
# usage: live_off_centre_check.sh PATH/TO/murvane PATH/TO/MurvaneSimulator.so
set -uo pipefail
murvane=$1 simulator=$2
work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill "$pid" 2> /dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# 1024000 samples/s: the centre is 99.7 MHz − 256 kHz; only the broadcast
# station of the simulator's band falls into the received band.
"$murvane" --headless --plugin "$simulator" --mode wfm --freq 99700000 --sample-rate 1024000 \
  --audio-out "$work/live.wav" > "$work/live.txt" 2> "$work/live.err" &
pid=$!
# The band comes in real time; the name takes a few seconds (generous bound).
for ((i = 0; i < 600; ++i)); do
  grep -qF "[MURVANE ]" "$work/live.txt" && break
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2> /dev/null
wait "$pid"
status=$?
pid=
(( status == 0 )) || fail "exit status $status ($(cat "$work/live.txt" "$work/live.err"))"
grep -qxF "Receiving 99.700000 MHz with the device centred at 99.444000 MHz" "$work/live.err" ||
  fail "not centred off the station: $(cat "$work/live.err")"
grep -qF "RDS: [    ] [MURVANE ]" "$work/live.txt" || fail "no station line: $(cat "$work/live.txt")"
echo "live reception off the centre works"
