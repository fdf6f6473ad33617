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
source "$here/lib/private_pulse.sh"

start_private_pulse
start_recording
start_player "$bin/songplayer"
sleep 5
stop_player
stop_recording

[[ $player_status -eq 0 ]] || fail "songplayer exited with $player_status"
printf '\n\npress ESC to quit\n' | cmp -s - "$work/player.out" || fail "the prompt is not the 20 expected bytes: $(od -c "$work/player.out" | head -3)"
[[ -s $work/player.err ]] && fail "songplayer wrote to stderr: $(head -3 "$work/player.err")"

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
