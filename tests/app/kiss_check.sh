#!/usr/bin/env bash
# The KISS server of the headless receiver with direwolf's kissutil as the
# client: a generated packet recording is replayed with --kiss-port and
# --kiss-wait (reception starts once a client is connected, so the replay
# cannot be over before kissutil is there), and every frame the generator
# sent (its truth file) reaches kissutil, in order: the monitor line with
# source, destination, digipeaters and text, and the bytes themselves,
# checked against the generator's FCS of each frame. A second receiver on the
# port in use fails at once with the reason; a bind address that is no IP
# literal is refused; one waiting for its client ends cleanly on SIGTERM.
# usage: kiss_check.sh PATH/TO/murvane PATH/TO/murvane-gen KISS_SCENE.json
set -uo pipefail
export LC_ALL=C
murvane=$1 gen=$2 scene=$3
work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill "$pid" 2> /dev/null; exec 3>&-; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v kissutil > /dev/null || fail "kissutil (Debian package direwolf) is not installed"
command -v jq > /dev/null || fail "jq (Debian package jq) is not installed"
receiver() { timeout 120 "$murvane" --headless --plugin "$work/no-plugin.so" "$@"; }
packet=(--mode ax25 --ax25-rate 9600 --ax25-modulation 2FSK --freq 100300000)

"$gen" "$scene" -o "$work/packet.au" --truth "$work/truth.json" > /dev/null || fail "generator failed"
frames=$(jq '.signals[0].frames | length' "$work/truth.json")
(( frames >= 5 )) || fail "truth: $frames frames"

# Refused before anything starts.
receiver "${packet[@]}" --kiss-port 8001 --kiss-bind localhost "$work/packet.au" > "$work/bad.txt" 2>&1 &&
  fail "--kiss-bind localhost was taken"
grep -qF "not an IPv4 or IPv6 address: localhost" "$work/bad.txt" || fail "--kiss-bind localhost: $(cat "$work/bad.txt")"
receiver "${packet[@]}" --kiss-bind 127.0.0.1 "$work/packet.au" > "$work/bad.txt" 2>&1 &&
  fail "--kiss-bind without --kiss-port was taken"
receiver "${packet[@]}" --kiss-port 0 "$work/packet.au" > "$work/bad.txt" 2>&1 && fail "--kiss-port 0 was taken"

# The receiver waits for its first client; a port someone else listens on
# shows as the bind error, and the next port is tried.
mkdir "$work/rx"
port=
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  candidate=$((20000 + (RANDOM * 7 + attempt * 1009) % 40000))
  (cd "$work/rx" && exec timeout 300 "$murvane" --headless --plugin "$work/no-plugin.so" "${packet[@]}" \
    --kiss-port "$candidate" --kiss-wait "$work/packet.au" > "$work/rx.txt" 2> "$work/rx.err") &
  pid=$!
  for _ in $(seq 600); do
    grep -qF "Waiting for a KISS client" "$work/rx.err" && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.05
  done
  if grep -qF "Waiting for a KISS client on port $candidate before reception starts" "$work/rx.err"; then
    port=$candidate
    break
  fi
  wait "$pid"
  status=$? pid=
  grep -qF "Address already in use" "$work/rx.err" || fail "receiver: exit status $status ($(cat "$work/rx.txt" "$work/rx.err"))"
  (( status == 1 )) || fail "port in use: exit status $status"
done
[[ -n $port ]] || fail "no free port found"
grep -qxF "KISS server listening on 127.0.0.1:$port" "$work/rx.err" || fail "no listening line: $(cat "$work/rx.err")"

# Another receiver on the same port: the reason on stderr, status 1, nothing received.
receiver "${packet[@]}" --kiss-port "$port" "$work/packet.au" > "$work/second.txt" 2> "$work/second.err"
status=$?
(( status == 1 )) || fail "second receiver on port $port: exit status $status ($(cat "$work/second.txt" "$work/second.err"))"
grep -qxF "murvane: cannot listen for KISS clients on 127.0.0.1:$port: Address already in use" "$work/second.err" ||
  fail "second receiver: no reason given: $(cat "$work/second.err")"
grep -q ' recv ' "$work/second.txt" && fail "second receiver received: $(cat "$work/second.txt")"

# kissutil reads its commands from standard input and ends at its end: it
# gets a pipe that stays open. -v adds the bytes of every KISS frame.
mkfifo "$work/stdin"
exec 3<> "$work/stdin"
timeout 120 kissutil -v -h 127.0.0.1 -p "$port" < "$work/stdin" > "$work/kiss.txt" 2>&1
grep -qF "Unable to connect" "$work/kiss.txt" && fail "kissutil could not connect: $(cat "$work/kiss.txt")"
wait "$pid"
status=$? pid=
(( status == 0 )) || fail "receiver: exit status $status ($(cat "$work/rx.txt" "$work/rx.err"))"
[[ $(grep -c ' recv ' "$work/rx.txt") -eq $frames ]] || fail "receiver: not $frames frames logged: $(cat "$work/rx.txt")"
grep -q 'KISS client 127\.0\.0\.1:[0-9]* connected$' "$work/rx.err" || fail "no connect line: $(cat "$work/rx.err")"
grep -q 'KISS client 127\.0\.0\.1:[0-9]* disconnected$' "$work/rx.err" || fail "no disconnect line: $(cat "$work/rx.err")"

# Interrupted while it waits for a client: it ends cleanly, having received nothing.
"$murvane" --headless --plugin "$work/no-plugin.so" "${packet[@]}" --kiss-port "$port" --kiss-wait "$work/packet.au" \
  > "$work/wait.txt" 2> "$work/wait.err" &
pid=$!
for _ in $(seq 600); do
  grep -qF "Waiting for a KISS client" "$work/wait.err" && break
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.05
done
grep -qF "Waiting for a KISS client on port $port" "$work/wait.err" || fail "waiting: $(cat "$work/wait.txt" "$work/wait.err")"
kill -TERM "$pid"
for _ in $(seq 600); do kill -0 "$pid" 2> /dev/null || break; sleep 0.05; done
kill -0 "$pid" 2> /dev/null && fail "interrupted while waiting for a client: still running"
wait "$pid"
status=$? pid=
(( status == 0 )) || fail "interrupted while waiting for a client: exit status $status ($(cat "$work/wait.err"))"
grep -q ' recv ' "$work/wait.txt" && fail "interrupted while waiting for a client: it received: $(cat "$work/wait.txt")"

# The monitor lines, "[0] SOURCE-n>DEST-n,DIGI-n:text", with what kissutil
# writes as <0xNN> and the bytes above 0x7F left out (a space it shows so
# only at the end of a line), are the truth's info_text.
jq -r '.signals[0].frames[] |
  def call(c; s): c + (if s == 0 then "" else "-" + (s | tostring) end);
  "[0] " + call(.source; .source_ssid) + ">" + call(.destination; .destination_ssid) +
  ([.digipeaters[] | "," + call(.call; .ssid)] | join("")) + ":" + .info_text' "$work/truth.json" > "$work/expected.txt"
grep '^\[0\] ' "$work/kiss.txt" | sed -e 's/<0x20>/ /g' -e 's/<0x[0-9a-f][0-9a-f]>//g' | tr -d '\200-\377' > "$work/got.txt"
diff "$work/expected.txt" "$work/got.txt" > "$work/diff.txt" || fail "kissutil's frames differ: $(cat "$work/diff.txt")"

# The bytes: each KISS frame is FEND, 0x00, the frame escaped, FEND; the
# frame unescaped has the FCS the generator sent it with (so nothing is
# missing, added or changed, the FCS itself not sent).
crc() { # bytes as hex pairs -> CRC-16/X.25
  local c=0xFFFF b i
  for b in "$@"; do
    (( c ^= 16#$b ))
    for i in 0 1 2 3 4 5 6 7; do
      if (( c & 1 )); then (( c = (c >> 1) ^ 0x8408 )); else (( c >>= 1 )); fi
    done
  done
  echo $(( c ^ 0xFFFF ))
}
check_frame() { # the KISS frame's bytes as hex pairs
  local wire=("$@") bytes=() k
  (( ${#wire[@]} >= 3 )) && [[ ${wire[0]} == c0 && ${wire[1]} == 00 && ${wire[-1]} == c0 ]] ||
    { echo "not FEND 00 ... FEND: ${wire[*]}"; return 1; }
  for (( k = 2; k < ${#wire[@]} - 1; k++ )); do
    case ${wire[k]} in
      c0) echo "FEND inside the frame: ${wire[*]}"; return 1 ;;
      db) (( k++ ))
          case ${wire[k]:-} in
            dc) bytes+=(c0) ;;
            dd) bytes+=(db) ;;
            *) echo "FESC followed by ${wire[k]:-nothing}: ${wire[*]}"; return 1 ;;
          esac ;;
      *) bytes+=("${wire[k]}") ;;
    esac
  done
  crc "${bytes[@]}"
}
# kissutil -v: "From KISS TNC:", then lines of an offset and up to 16 bytes in hex.
awk '/^From KISS TNC:/ { if (n) print line; line = ""; n = 1; next }
     n && /^ +[0-9a-f][0-9a-f][0-9a-f]:  / {
       hex = substr($0, index($0, ":") + 3, 48)
       m = split(hex, t, " ")
       for (i = 1; i <= m; i++) line = line " " t[i]
       next }
     n { print line; n = 0; line = "" }
     END { if (n) print line }' "$work/kiss.txt" > "$work/wire.txt"
jq -r '.signals[0].frames[].fcs' "$work/truth.json" > "$work/fcs-expected.txt"
: > "$work/fcs-got.txt"
while read -r -a wire; do
  fcs=$(check_frame "${wire[@]}") || fail "kissutil got a broken KISS frame: $fcs"
  echo "$fcs" >> "$work/fcs-got.txt"
done < "$work/wire.txt"
diff "$work/fcs-expected.txt" "$work/fcs-got.txt" > "$work/diff.txt" ||
  fail "the frames' bytes differ (FCS of each, expected < > got): $(cat "$work/diff.txt")"
grep -q 'c0 00 [0-9a-f ]*48 db dc db dd db dc db dd dc dd 49 db dc c0' "$work/wire.txt" ||
  fail "FEND and FESC not escaped as expected: $(cat "$work/wire.txt")"
echo "KISS server works with kissutil: $frames frames"
