#!/usr/bin/env bash
# songtool from the outside: output formats, exit codes and one-line errors.
# Usage: songtool_e2e.sh BIN_DIR
set -uo pipefail
tool="$1/songtool"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect STATUS STDERR_LINES -- command...: exit status and the number of stderr lines.
expect() {
    local status="$1" lines="$2"
    shift 3
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [[ $got -eq $status ]] || fail "$* exited $got, expected $status"
    local count
    count=$(wc -l <"$work/err")
    [[ $count -eq $lines ]] || fail "$* wrote $count stderr lines, expected $lines: $(cat "$work/err")"
}

# The worked example's two streams, byte for byte.
expect 0 0 -- "$tool" events "$root/tests/data/worked_example.img"
printf '0\tC0 05 FD\n1\tC0 05 B0 06 0C 07 64 E0 00 40 90 30 64 FD\n' >"$work/expected"
cmp -s "$work/out" "$work/expected" || fail "events on the worked example: $(cat "$work/out")"

# The built-in image: info in both forms, events to the end.
expect 0 0 -- "$tool" info
grep -q '^ticksPerBeat' "$work/out" || fail "info prints no ticksPerBeat"
expect 0 0 -- "$tool" info --json
if command -v python3 >/dev/null; then
    python3 -m json.tool "$work/out" >/dev/null || fail "info --json is not JSON"
fi
grep -q '"channels"' "$work/out" || fail "info --json lacks channels"
expect 0 0 -- "$tool" events
grep -qvP '^\d+\t([0-9A-F]{2} )*FD$' "$work/out" && fail "events line out of format: $(grep -vP '^\d+\t([0-9A-F]{2} )*FD$' "$work/out" | head -1)"

# Help on every command.
for command in "" info events; do
    expect 0 0 -- "$tool" $command --help
    grep -q 'Usage' "$work/out" || fail "songtool $command --help prints no usage"
done

# No arguments: the help. --version: one line.
expect 0 0 -- "$tool"
grep -q 'Usage' "$work/out" || fail "songtool without arguments prints no help"
expect 0 0 -- "$tool" --version
grep -qE '^songtool [0-9]' "$work/out" || fail "--version prints: $(cat "$work/out")"

# Usage errors: exit 2, one line; an unknown command lists the commands.
expect 2 1 -- "$tool" info --bogus
expect 2 1 -- "$tool" frobnicate
grep -q "unknown command 'frobnicate'.*info.*render.*import" "$work/err" || fail "unknown command: $(cat "$work/err")"
expect 2 1 -- "$tool" events a b

# Bad files: exit 1, one line naming the file.
expect 1 1 -- "$tool" info "$work/missing.img"
grep -q 'missing.img' "$work/err" || fail "missing file not named: $(cat "$work/err")"
expect 1 1 -- "$tool" events "$work"
head -c 100 "$root/tests/data/worked_example.img" >"$work/cut.img"
expect 1 1 -- "$tool" info "$work/cut.img"
grep -q 'offset' "$work/err" || fail "refusal names no offset: $(cat "$work/err")"
expect 1 1 -- "$tool" events "$work/cut.img"
[[ -s "$work/out" ]] && fail "events printed output for a refused image"

# A MIDI file given where an image belongs: the message points at import.
printf 'MThd\0\0\0\6\0\0\0\1\0\140' >"$work/song.mid"
expect 1 1 -- "$tool" info "$work/song.mid"
grep -q 'songtool import' "$work/err" || fail "info on a MIDI file does not suggest import: $(cat "$work/err")"

# A missing output folder: our own message, before any work.
for command in "render -d 1" "import $work/song.mid --patches $root/song/general" "build $root/song"; do
    expect 1 1 -- "$tool" $command -o "$work/no/such/out.wav"
    grep -q "folder $work/no/such does not exist" "$work/err" || fail "$command: $(cat "$work/err")"
done

# Channels are numbered 1 to 16 in info; stats refuses a duration of 0.
expect 0 0 -- "$tool" info
grep -qE '^ +16 ' "$work/out" || fail "info has no channel 16"
grep -qE '^ +0 +[0-9]' "$work/out" && fail "info numbers a channel 0"
expect 2 1 -- "$tool" stats -d 0

# The speech mode: byte 22 of the worked example's global block (offset 164).
# The built-in song sings in the clear mode; the worked example, whose block
# stops before that byte, in the exact mode.
expect 0 0 -- "$tool" info
grep -q '^speech mode    clear$' "$work/out" || fail "built-in song's speech mode: $(grep speech "$work/out")"
expect 0 0 -- "$tool" info "$root/tests/data/worked_example.img"
grep -q '^speech mode    exact$' "$work/out" || fail "worked example's speech mode: $(grep speech "$work/out")"
with_mode() { cp "$root/tests/data/worked_example.img" "$work/mode.img"
              printf "\\x$1" | dd of="$work/mode.img" bs=1 seek=164 conv=notrunc status=none; }
with_mode 01
expect 0 0 -- "$tool" info "$work/mode.img"
grep -q '^speech mode    clear$' "$work/out" || fail "clear mode not shown: $(grep speech "$work/out")"
expect 0 0 -- "$tool" info --json "$work/mode.img"
grep -q '"speechMode": "clear"' "$work/out" || fail "clear mode not in JSON"
with_mode 02
expect 1 1 -- "$tool" info "$work/mode.img"
grep -q 'speech clarity at offset 164' "$work/err" || fail "bad speech mode: $(cat "$work/err")"

# Mute and solo: channels numbered 1 to 16; a solo is the mute of every other
# channel; muting all of them leaves digital silence.
peak() { python3 -c 'import array,sys,wave; w=wave.open(sys.argv[1]); a=array.array("h", w.readframes(w.getnframes())); print(max(map(abs,a)) if a else 0)' "$1"; }
render() { "$tool" render -d 6 --seed 1 "$@" >/dev/null 2>"$work/err" || fail "render $*: $(cat "$work/err")"; }
render -o "$work/all.wav"
render -o "$work/solo.wav" --solo 3
render -o "$work/others.wav" $(for c in 1 2 4 5 6 7 8 9 10 11 12 13 14 15 16; do echo --mute $c; done)
render -o "$work/none.wav" $(for c in $(seq 1 16); do echo --mute $c; done)
render -o "$work/solo-muted.wav" --solo 3 --solo 4 --mute 4
cmp -s "$work/solo.wav" "$work/others.wav" || fail "--solo 3 differs from muting every other channel"
cmp -s "$work/solo.wav" "$work/solo-muted.wav" || fail "--mute does not win over --solo"
cmp -s "$work/solo.wav" "$work/all.wav" && fail "--solo 3 renders the whole song"
[[ $(peak "$work/solo.wav") -gt 1000 ]] || fail "--solo 3 is silent"
[[ $(peak "$work/none.wav") -eq 0 ]] || fail "muting all 16 channels leaves sound"
expect 2 1 -- "$tool" render -o "$work/x.wav" --mute 0
expect 2 1 -- "$tool" render -o "$work/x.wav" --solo 17

# build: a song whose voice note at tick 0 sings nothing (its text begins with
# the pause mark) still builds, with one warning line naming the note.
mkdir -p "$work/trap/patches"
printf 'music = "score.txt"\npatches = "patches"\ntexts = ["!la"]\n' >"$work/trap/song.toml"
printf 'name = "v"\nprogram = 0\n' >"$work/trap/patches/v.toml"
printf 'channel voice 16\npattern p 1\n  voice :4 c4 r r r\nend\nsection s 1\n  play p\nend\n' >"$work/trap/score.txt"
expect 0 1 -- "$tool" build "$work/trap" -o "$work/trap.img"
grep -q 'warning: channel 16: the note at bar 1 beat 1 (tick 0) sings nothing' "$work/err" ||
    fail "build gives no warning for the silent note: $(cat "$work/err")"
[[ -s "$work/trap.img" ]] || fail "build with a warning wrote no image"

# Input files that are not regular files: one line, exit 1, no hang.
mkfifo "$work/fifo.mid"
for input in "$work" /dev/zero "$work/fifo.mid"; do
    expect 1 1 -- timeout 20 "$tool" import "$input" --patches "$root/song/general" -o "$work/imported.img"
    expect 1 1 -- timeout 20 "$tool" render "$input" -o "$work/fifo.wav"
done
mkdir "$work/folder"
sed 's/^music *=.*/music = "fifo.mid"/' "$root/song/song.toml" >"$work/folder/song.toml"
ln -s "$root/song/patches" "$work/folder/patches"
mkfifo "$work/folder/fifo.mid"
expect 1 1 -- timeout 20 "$tool" build "$work/folder" -o "$work/built.img"
grep -q 'fifo.mid' "$work/err" || fail "build names no file: $(cat "$work/err")"

# Low rates give finite audio; a render that fails on the way leaves no file.
expect 0 0 -- "$tool" render -r 8000 -d 2 -o "$work/low.wav"
before=$failures
(
    trap '' XFSZ
    ulimit -f 64
    expect 1 1 -- "$tool" render -d 10 -o "$work/partial.wav"
    exit $((failures > before))
) || failures=$((failures + 1))
[[ -e $work/partial.wav ]] && fail "a failed render left its partial output behind"

[[ $failures -eq 0 ]] && echo "songtool e2e: all checks passed"
exit $((failures > 0))
