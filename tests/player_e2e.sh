#!/usr/bin/env bash
# End to end: songplayer through ALSA's "default" PCM into a private
# PulseAudio server with a null sink, recorded from the sink's monitor.
# Checks the exit code, the 20-byte prompt, that the recording runs in real
# time, that the song starts after the silent first ring (16384 frames), and
# that what was heard is what `songtool render` writes for the same song.
# Usage: player_e2e.sh BIN_DIR
set -uo pipefail

bin=${1:?usage: player_e2e.sh BIN_DIR}
here=$(cd "$(dirname "$0")" && pwd)
for tool in pulseaudio parec pactl python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    exec 3>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [[ -f $work/pulse.log ]] && tail -n 20 "$work/pulse.log"
    exit 1
}
source "$here/lib/private_pulse.sh"

start_private_pulse
# ALSA's default PCM reaches the server through the pulse plugin.
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$HOME/.asoundrc"
start_recording

mkfifo "$work/keys"
"$bin/songplayer" <"$work/keys" >"$work/prompt.out" 2>"$work/songplayer.err" &
player_pid=$!
pids+=($player_pid)
exec 3>"$work/keys"
sleep 5
printf '\033' >&3
for _ in $(seq 50); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$player_pid" 2>/dev/null && fail "songplayer did not end on Escape"
wait "$player_pid"
status=$?
exec 3>&-
stop_recording

[[ $status -eq 0 ]] || fail "songplayer exited with $status"
printf '\n\npress ESC to quit\n' | cmp -s - "$work/prompt.out" || fail "the prompt is not the 20 expected bytes: $(od -c "$work/prompt.out" | head -3)"
[[ -s $work/songplayer.err ]] && fail "songplayer wrote to stderr: $(head -3 "$work/songplayer.err")"

"$bin/songtool" render -d 20 -o "$work/render.wav" || fail "songtool render failed"

python3 - "$here/lib" "$work/recording.raw" "$work/render.wav" "$record_start" "$record_end" \
    "$record_start_bytes" "$record_end_bytes" <<'PY' || fail "the recording does not match"
import sys
sys.path.insert(0, sys.argv[1])
import recording

rec, ref = recording.load(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]),
                          int(sys.argv[6]), int(sys.argv[7]))
rec_start, ref_start = recording.first_sounds(rec, ref)

# The song starts a whole silent ring (16384 frames) plus the player's start-up
# after the first bytes reached the server; the start-up is short.
lead = (rec_start - ref_start) // 2 - int(sys.argv[6]) // 4
print(f"song starts {lead} frames after the recording began")
if lead < 16384 - 512:
    sys.exit("the silent first ring is missing")
if lead > 16384 + 2 * recording.RATE:
    sys.exit("the song starts far too late")

recording.compare(rec, ref, rec_start, ref_start, min_seconds=0.5)
PY
echo "PASS"
