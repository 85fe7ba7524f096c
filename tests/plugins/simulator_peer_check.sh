#!/usr/bin/env bash
# Decodes the pager, packet and APRS channels of the simulator's demo band with
# independent decoders from Debian (multimon-ng, direwolf's atest): what the
# band carries must come out as the band's scene sends it, each burst repeated
# on schedule. usage: simulator_peer_check.sh PATH/TO/sim_peer_audio
set -uo pipefail
audio=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

expect() { # name, decoder output file, count, expected text
  local name=$1 out=$2 count=$3 want=$4
  local got
  got=$(grep -cF -- "$want" "$out")
  if [[ $got -ne $count ]]; then
    echo "FAIL $name: $got times instead of $count: $want"; echo "--- decoder said:"; cat "$out"; failed=1
  fi
}

# The pager at 100.25 MHz sends from 0.5 s for about 2 s, again 12 s later:
# 16 s hold two whole bursts.
"$audio" 100.25e6 22050 16 "$work/pager.wav" || exit 1
tail -c +45 "$work/pager.wav" > "$work/pager.raw"
multimon-ng -q -t raw -a POCSAG1200 "$work/pager.raw" > "$work/pager.txt" 2>&1
expect pager "$work/pager.txt" 2 "Address: 1234567  Function: 3  Alpha:   Murvane simulator: paging channel"
expect pager "$work/pager.txt" 2 "Address:    4321  Function: 0  Numeric: 5551234"
expect pager "$work/pager.txt" 2 "Address:  200000  Function: 3  Alpha:   Call back 100.25"

# The packet channel at 100.6 MHz sends from 1 s, again 8 s later.
"$audio" 100.6e6 48000 11 "$work/packet.wav" || exit 1
atest -B 9600 "$work/packet.wav" > "$work/packet.txt" 2>&1
expect packet "$work/packet.txt" 2 "N0CALL-9>APRS,WIDE1-1:!4903.50N/07201.75W-Murvane simulator"
expect packet "$work/packet.txt" 2 "N0CALL>CQ:Murvane simulator: packet channel"

# APRS at 100.45 MHz, AFSK 1200 on FM, sends from 3 s, again 20 s later.
"$audio" 100.45e6 44100 25 "$work/aprs.wav" || exit 1
atest "$work/aprs.wav" > "$work/aprs.txt" 2>&1
expect APRS "$work/aprs.txt" 2 "N0CALL-7>APMRVN,WIDE1-1,WIDE2-1:!4903.50N/07201.75W>Murvane simulator: APRS"
expect APRS "$work/aprs.txt" 2 "N1CALL-9>APMRVN,WIDE2-2:=4904.20N/07203.10W-Murvane simulator: second station"

if [[ $failed -eq 0 ]]; then echo "all peer decodes of the simulated band match"; fi
exit $failed
