#!/usr/bin/env bash
# End to end under wine: songplayer.exe through DirectSound (wine's, on a
# private PulseAudio server with a null sink), recorded from the sink's
# monitor, ended by a real Escape key press (presskey.exe, SendInput).
# Checks the exit code, the 20-byte prompt, that the recording runs in real
# time, that the song is first heard one silent ring (16384 frames, about
# 371.5 ms) after the prompt, and that what was heard is what
# `songtool.exe render` writes for the same song, up to shortly before the
# Escape key is pressed.
# Usage: e2e.sh WINDOWS_BIN_DIR   (E2E_KEEP=1 keeps the recording and logs)
set -uo pipefail

bin=$(cd "${1:?usage: e2e.sh WINDOWS_BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run.sh
for tool in wine pulseaudio parec pactl python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh --windows)"; exit 1; }
done

# The shared helper makes $work and removes it on exit; the wine prefix made
# here lives inside it, so its server is ended first.
source "$here/../lib/private_pulse.sh"
own_prefix=0
if [[ -z ${WINEPREFIX:-} ]]; then
    export WINEPREFIX=$work/wineprefix
    own_prefix=1
fi
cleanup() {
    [[ $own_prefix -eq 1 ]] && wineserver -k 2>/dev/null
    private_pulse_cleanup
}
trap cleanup EXIT
now() { date +%s.%N; }

start_private_pulse

# The reference, rendered the same way the player renders; this first wine
# run also makes (or wakes) the wine prefix before the clock starts running.
# The output is named relative to the working folder: on Windows the
# command-line parser takes an argument starting with '/' for an option.
(cd "$work" && "$wine_run" "$bin/songtool.exe" render -d 20 -o render.wav </dev/null) ||
    fail "songtool.exe render failed"

# One playback, recorded and checked. Failures of the program end the test at
# once; a recording that differs from the render returns 1, so that the caller
# can tell a stall of the loaded machine (wine's mixer and the sound server run
# beside the build) from a fault that shows every time.
play_and_compare() {
    start_recording

    # On a slow machine a late turn of wine's mixer was heard as a short
    # silence with some of the song lost (not a fault of the player, whose
    # ring of 371 ms would repeat old sound instead), and most attempts
    # failed: wine's sound driver seems to keep little queued at the sound
    # server. The client library's PULSE_LATENCY_MSEC gives wine's stream a
    # longer queue there, which takes up such late turns.
    PULSE_LATENCY_MSEC=100 "$wine_run" "$bin/songplayer.exe" </dev/null >"$work/prompt.out" \
        2>"$work/songplayer.err" &
    player_pid=$!
    pids+=($player_pid)
    # The prompt comes right after the output has started its silent ring.
    for _ in $(seq 3000); do [[ -s $work/prompt.out ]] && break; sleep 0.005; done
    prompt_time=$(now)
    [[ -s $work/prompt.out ]] || fail "no prompt within 15 s"
    sleep 4
    press_time=$(now)
    "$wine_run" "$bin/presskey.exe" </dev/null || fail "presskey.exe could not press Escape"
    for _ in $(seq 100); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$player_pid" 2>/dev/null && fail "songplayer.exe did not end on Escape"
    wait "$player_pid"
    status=$?
    stop_recording

    [[ $status -eq 0 ]] || fail "songplayer.exe exited with $status"
    printf '\n\npress ESC to quit\n' | cmp -s - "$work/prompt.out" ||
        fail "the prompt is not the 20 expected bytes: $(od -c "$work/prompt.out" | head -3)"

    python3 - "$here/../lib" "$work/recording.raw" "$work/render.wav" "$record_start" "$record_end" \
        "$record_start_bytes" "$record_end_bytes" "$prompt_time" "$press_time" <<'PY' || return 1
import sys
sys.path.insert(0, sys.argv[1])
import recording

start, start_bytes, prompt = float(sys.argv[4]), int(sys.argv[6]), float(sys.argv[8])
rec, ref = recording.load(sys.argv[2], sys.argv[3], start, float(sys.argv[5]), start_bytes, int(sys.argv[7]))
rec_start, ref_start = recording.first_sounds(rec, ref)

# When the song's first frame was heard, on the wall clock, against the
# prompt: one silent ring, plus the way through wine's mixer and the server.
# The recording's clock is known to a few tens of milliseconds only (parec
# hands its bytes on in chunks), hence the wide bounds; without the silent
# ring the song would come within a few tens of milliseconds of the prompt.
song_heard = start + ((rec_start - ref_start) // 2 - start_bytes // 4) / recording.RATE
delay_ms = (song_heard - prompt) * 1000
ring_ms = 16384 * 1000 / recording.RATE
print(f"song heard {delay_ms:.1f} ms after the prompt (silent ring {ring_ms:.1f} ms)")
if delay_ms < ring_ms - 150:
    sys.exit("the silent first ring is missing")
if delay_ms > ring_ms + 400:
    sys.exit("the song starts far too late")

# Starting presskey.exe keeps the wine server busy, and wine's mixer in the
# player's process can then miss its turn: the sound server plays a few
# milliseconds of silence that the player never wrote. What was heard from
# shortly before that start on is not compared.
press = float(sys.argv[9])
heard_frames = int((press - song_heard - 0.25) * recording.RATE)
recording.compare(rec, ref, rec_start, ref_start, min_seconds=1.0, max_frames=heard_frames)
PY
}

for attempt in 1 2 3; do
    play_and_compare && break
    [[ $attempt -eq 3 ]] && fail "the recording does not match, three times"
    echo "attempt $attempt: the recording does not match; playing once more"
done
echo "PASS"
