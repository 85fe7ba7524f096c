#!/usr/bin/env bash
# Decodes generated pager and packet transmissions with independent decoders
# from Debian (multimon-ng, direwolf's atest) and checks that every message
# sent comes out. usage: peer_check.sh PATH/TO/gen_peer_audio
set -uo pipefail
audio=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# multimon-ng reads raw 16-bit audio at 22050 samples/s: the WAV without its 44-byte header.
multimon() { # mode, wav
  tail -c +45 "$2" > "$2.raw"
  multimon-ng -q -t raw -a "$1" "$2.raw"
}

expect() { # name, decoder output file, expected text...
  local name=$1 out=$2; shift 2
  for want in "$@"; do
    if ! grep -qF -- "$want" "$out"; then
      echo "FAIL $name: missing: $want"; echo "--- decoder said:"; cat "$out"; failed=1
    fi
  done
}

# Whole lines, once atest's colour escapes are gone, and exactly `count` lines
# that start with `prefix`: each frame decoded as sent and none more.
expect_frames() { # name, decoder output file, prefix, count, expected lines...
  local name=$1 out=$2 prefix=$3 count=$4 bad=0 got; shift 4
  sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$out" > "$out.plain"
  for want in "$@"; do
    grep -qxF -- "$want" "$out.plain" || { echo "FAIL $name: missing line: $want"; bad=1; }
  done
  got=$(awk -v p="$prefix" 'index($0, p) == 1' "$out.plain" | wc -l)
  [[ $got -eq $count ]] || { echo "FAIL $name: $got frames decoded, $count sent"; bad=1; }
  if [[ $bad -ne 0 ]]; then echo "--- decoder said:"; cat "$out.plain"; failed=1; fi
}

"$audio" pocsag '{"bit_rate":1200,"messages":[{"address":1234567,"type":"alpha","text":"Hello from the generator"},{"address":8,"type":"numeric","text":"0123456789"}]}' 22050 "$work/p1200.wav"
multimon POCSAG1200 "$work/p1200.wav" > "$work/p1200.txt" 2>&1
expect "POCSAG 1200" "$work/p1200.txt" "Address: 1234567  Function: 3  Alpha:   Hello from the generator" \
  "Address:       8  Function: 0  Numeric: 0123456789"

"$audio" pocsag '{"bit_rate":512,"messages":[{"address":200000,"type":"alpha","text":"Slow page at 512 bit/s"}]}' 22050 "$work/p512.wav"
multimon POCSAG512 "$work/p512.wav" > "$work/p512.txt" 2>&1
expect "POCSAG 512" "$work/p512.txt" "Address:  200000  Function: 3  Alpha:   Slow page at 512 bit/s"

"$audio" pocsag '{"bit_rate":2400,"messages":[{"address":77,"function":1,"type":"alpha","text":"Fast 2400"}]}' 22050 "$work/p2400.wav"
multimon POCSAG2400 "$work/p2400.wav" > "$work/p2400.txt" 2>&1
expect "POCSAG 2400" "$work/p2400.txt" "Address:      77  Function: 1  Alpha:   Fast 2400"

"$audio" flex '{"speed":"1600/2","messages":[{"capcode":1234567,"type":"alpha","text":"FLEX test message one"},{"capcode":100,"type":"alpha","text":"Second"}]}' 22050 "$work/f2.wav"
multimon FLEX "$work/f2.wav" > "$work/f2.txt" 2>&1
expect "FLEX 1600/2" "$work/f2.txt" "|001234567|ALN|FLEX test message one" "|000000100|ALN|Second"

"$audio" flex '{"speed":"6400/4","frame":5,"cycle":2,"messages":[{"capcode":54321,"type":"alpha","text":"Four level FLEX"}]}' 22050 "$work/f4.wav"
multimon FLEX "$work/f4.wav" > "$work/f4.txt" 2>&1
expect "FLEX 6400/4" "$work/f4.txt" "|02.005|000054321|ALN|Four level FLEX"

# multimon-ng prints numeric pages in its older line format: "[capcode] NUM digits".
"$audio" flex '{"speed":"1600/2","messages":[{"capcode":54321,"type":"numeric","text":"0123456789"},{"capcode":7,"type":"numeric","text":"5"},{"capcode":100,"type":"alpha","text":"After numeric"}]}' 22050 "$work/fn2.wav"
multimon FLEX "$work/fn2.wav" > "$work/fn2.txt" 2>&1
expect "FLEX 1600/2 numeric" "$work/fn2.txt" "[000054321] NUM 0123456789" "[000000007] NUM 5" "|000000100|ALN|After numeric"

"$audio" flex '{"speed":"6400/4","messages":[{"capcode":1234567,"type":"numeric","text":"01234567890123456789012345678901234567890"},{"capcode":99,"type":"numeric","text":"555-1234"}]}' 22050 "$work/fn4.wav"
multimon FLEX "$work/fn4.wav" > "$work/fn4.txt" 2>&1
expect "FLEX 6400/4 numeric" "$work/fn4.txt" "[001234567] NUM 01234567890123456789012345678901234567890" "[000000099] NUM 555-1234"

"$audio" ax25 '{"bit_rate":9600,"frames":[{"destination":"APRS","source":"N0CALL","source_ssid":1,"digipeaters":[{"call":"WIDE1","ssid":1}],"info":"Hello from the generator"},{"destination":"CQ","source":"MURVAN","info":"second frame"}]}' 48000 "$work/a.wav"
atest -B 9600 "$work/a.wav" > "$work/a.txt" 2>&1
expect "AX.25 9600" "$work/a.txt" "N0CALL-1>APRS,WIDE1-1:Hello from the generator" "MURVAN>CQ:second frame"

# AFSK 1200 (Bell 202 tones at ±3 kHz), unscrambled: multimon-ng on 22050 Hz
# audio, atest (AFSK 1200 by default) on 44100 Hz, then with the space tone
# 6 dB above the mark tone (pre-emphasis not undone) at 48000 Hz.
afsk='"frames":[{"destination":"APRS","source":"N0CALL","source_ssid":1,"digipeaters":[{"call":"WIDE1","ssid":1},{"call":"WIDE2","ssid":2}],"info":"!4903.50N/07201.75W-Hello from the generator"},{"destination":"CQ","source":"MURVAN","info":"second frame"},{"destination":"BEACON","destination_ssid":3,"source":"N0CALL","source_ssid":15,"info":"third ~ frame {with} |odd| chars"}]'
multimon_afsk=("AFSK1200: fm N0CALL-1 to APRS-0 via WIDE1-1,WIDE2-2 UI  pid=F0" "!4903.50N/07201.75W-Hello from the generator"
  "AFSK1200: fm MURVAN-0 to CQ-0 UI  pid=F0" "second frame"
  "AFSK1200: fm N0CALL-15 to BEACON-3 UI  pid=F0" "third ~ frame {with} |odd| chars")
atest_afsk=("[0] N0CALL-1>APRS,WIDE1-1,WIDE2-2:!4903.50N/07201.75W-Hello from the generator" "[0] MURVAN>CQ:second frame"
  "[0] N0CALL-15>BEACON-3:third ~ frame {with} |odd| chars")
for row in "0 44100" "6 48000"; do # twist dB, atest's sample rate
  read -r twist rate <<< "$row"
  "$audio" ax25 "{\"modulation\":\"AFSK\",\"twist_db\":$twist,$afsk}" 22050 "$work/afsk$twist-22.wav"
  multimon AFSK1200 "$work/afsk$twist-22.wav" > "$work/afsk$twist-mm.txt" 2>&1
  expect_frames "AFSK 1200 twist $twist dB, multimon-ng" "$work/afsk$twist-mm.txt" "AFSK1200: " 3 "${multimon_afsk[@]}"
  "$audio" ax25 "{\"modulation\":\"AFSK\",\"twist_db\":$twist,$afsk}" $rate "$work/afsk$twist-$rate.wav"
  atest "$work/afsk$twist-$rate.wav" > "$work/afsk$twist-at.txt" 2>&1
  expect_frames "AFSK 1200 twist $twist dB, atest" "$work/afsk$twist-at.txt" "[0] " 3 "${atest_afsk[@]}"
done

if [[ $failed -eq 0 ]]; then echo "all peer decodes match"; fi
exit $failed
