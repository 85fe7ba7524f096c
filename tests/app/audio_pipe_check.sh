#!/usr/bin/env bash
# The audio for other programs, and its failures:
# - narrowband FM audio piped raw into multimon-ng decodes the generator's
#   POCSAG pages (address, function and text of every page in the truth);
# - an --audio-out that cannot be created or written, or a reader that closes
#   the pipe, ends the receiver with the reason on stderr and status 1; bad
#   usage (an unreadable frequency, a rate out of range) gives status 2.
# usage: audio_pipe_check.sh PATH/TO/murvane PATH/TO/murvane-gen SCENE.json
set -uo pipefail
murvane=$1 gen=$2 scene=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$gen" "$scene" -o "$work/pages.au" --truth "$work/truth.json" || fail "murvane-gen"
# The scene's pager is 200 kHz above the recording's centre (100 MHz).
"$murvane" --headless "$work/pages.au" --mode nfm --freq 100.2M --audio-out - --audio-rate 22050 \
  --audio-channels 1 2> "$work/log.txt" | multimon-ng -q -t raw -a POCSAG1200 - > "$work/pages.txt" 2>&1
statuses=("${PIPESTATUS[@]}")
(( statuses[0] == 0 )) || fail "murvane exited with ${statuses[0]}: $(cat "$work/log.txt")"
# Each page of the truth, as multimon-ng prints it.
checked=0
while IFS=$'\t' read -r address function type text; do
  case $type in
    alpha) kind=Alpha ;;
    numeric) kind=Numeric ;;
    *) kind= ;;
  esac
  pattern=$(printf 'POCSAG1200: Address: %7d  Function: %d  %s: *%s' "$address" "$function" "$kind" "$text")
  grep -qE "^${pattern}" "$work/pages.txt" || fail "page to $address not decoded: $(cat "$work/pages.txt")"
  checked=$((checked + 1))
done < <(jq -r '.signals[] | select(.kind == "pocsag") | .messages[] | [.address, .function, .type, .text] | @tsv' \
           "$work/truth.json")
(( checked == 3 )) || fail "$checked pages in the truth, not 3"

# Failures: arguments, expected status, text expected on stderr.
mkdir "$work/folder"
check() {
  local want=$1 text=$2; shift 2
  "$murvane" --headless "$work/pages.au" --mode nfm --freq 100.2M "$@" > "$work/out.txt" 2> "$work/err.txt"
  local status=$?
  (( status == want )) || fail "$* exited with $status, not $want: $(cat "$work/err.txt")"
  grep -qF -- "$text" "$work/err.txt" || fail "$*: no \"$text\" on stderr: $(cat "$work/err.txt")"
}
check 1 "Cannot write audio file $work/missing/x.wav: No such file or directory" --audio-out "$work/missing/x.wav"
check 1 "Cannot write audio file $work/folder: Is a directory" --audio-out "$work/folder"
if [[ -w /dev/full ]]; then
  check 1 "Cannot write audio file /dev/full: No space left on device" --audio-out /dev/full
fi
check 2 "not a frequency" --freq 100.2Q
check 2 "--audio-rate" --audio-rate 7000 --audio-out "$work/a.wav"
check 2 "--audio-channels" --audio-channels 3 --audio-out "$work/a.wav"
check 2 "--json and --audio-out - cannot share stdout" --json --audio-out -
[[ -s "$work/out.txt" ]] && fail "--json with --audio-out -: wrote to stdout"

# A reader that leaves early.
"$murvane" --headless "$work/pages.au" --mode nfm --freq 100.2M --audio-out - 2> "$work/err.txt" | head -c 1000 > /dev/null
statuses=("${PIPESTATUS[@]}")
(( statuses[0] == 1 )) || fail "a closed pipe gave status ${statuses[0]}: $(cat "$work/err.txt")"
grep -qF "Cannot write audio to standard output: the reader closed the pipe" "$work/err.txt" ||
  fail "no reason for the closed pipe: $(cat "$work/err.txt")"

# The WAV takes the shape asked for: 22050 frames/s mono, sizes matching the file.
"$murvane" --headless "$work/pages.au" --mode nfm --freq 100.2M --audio-out "$work/mono.wav" --audio-rate 22050 \
  --audio-channels 1 > /dev/null 2>&1 || fail "mono WAV"
le() { od -An -tu"$2" -j "$3" -N"$2" "$1" | tr -d ' '; }
size=$(stat -c %s "$work/mono.wav")
[[ $(le "$work/mono.wav" 2 22) == 1 && $(le "$work/mono.wav" 4 24) == 22050 && $(le "$work/mono.wav" 4 28) == 44100 &&
   $(le "$work/mono.wav" 4 40) == $((size - 44)) ]] || fail "mono WAV header: $(od -An -tx1 -N44 "$work/mono.wav")"
echo "audio on a pipe and its failures work"
