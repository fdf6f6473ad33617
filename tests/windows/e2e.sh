#!/usr/bin/env bash
# End to end under wine: songplayer.exe through DirectSound (wine's, on a
# private PulseAudio server with a null sink), recorded from the sink's
# monitor, ended by a real Escape key press (presskey.exe, SendInput).
# Checks the exit code, the 20-byte prompt, that the recording runs in real
# time, that the song is first heard one silent ring (16384 frames, about
# 371.5 ms) after the prompt, and that what was heard is what
# `songtool.exe render` writes for the same song.
# Usage: e2e.sh WINDOWS_BIN_DIR   (E2E_KEEP=1 keeps the recording and logs)
set -uo pipefail

bin=$(cd "${1:?usage: e2e.sh WINDOWS_BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run.sh
for tool in wine pulseaudio parec pactl python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh --windows)"; exit 1; }
done

work=$(mktemp -d)
pids=()
own_prefix=0
if [[ -z ${WINEPREFIX:-} ]]; then
    export WINEPREFIX=$work/wineprefix
    own_prefix=1
fi
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    [[ $own_prefix -eq 1 ]] && wineserver -k 2>/dev/null
    if [[ -n ${E2E_KEEP:-} ]]; then echo "kept: $work"; else rm -rf "$work" "$work.lock"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [[ -f $work/pulse.log ]] && tail -n 20 "$work/pulse.log"
    exit 1
}
now() { date +%s.%N; }

# Everything the server and the clients read or write stays in $work.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
export PULSE_RUNTIME_PATH=$work/run/pulse PULSE_STATE_PATH=$work/state
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
chmod 700 "$XDG_RUNTIME_DIR"
socket=$work/pulse.socket
export PULSE_SERVER=unix:$socket
# Shared memory between client and server is off: the server's memfd import
# path can abort on an assertion, and plain socket copies cost nothing here.
printf 'autospawn = no\nenable-shm = no\nenable-memfd = no\n' > "$work/client.conf"
export PULSE_CLIENTCONFIG=$work/client.conf

pulseaudio --daemonize=no --system=false -n --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    --load="module-null-sink sink_name=e2e rate=44100 channels=2 format=s16le" \
    --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
    --log-target=stderr >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || fail "the PulseAudio server did not start"
pactl set-default-sink e2e >/dev/null

# The reference, rendered the same way the player renders; this first wine
# run also makes (or wakes) the wine prefix before the clock starts running.
# The output is named relative to the working folder: on Windows the
# command-line parser takes an argument starting with '/' for an option.
(cd "$work" && "$wine_run" "$bin/songtool.exe" render -d 20 -o render.wav </dev/null) ||
    fail "songtool.exe render failed"

parec --device=e2e.monitor --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw \
    >"$work/recording.raw" 2>"$work/parec.log" &
pids+=($!)
parec_pid=$!
for _ in $(seq 100); do [[ -s $work/recording.raw ]] && break; sleep 0.05; done
[[ -s $work/recording.raw ]] || fail "no bytes from parec"
record_start=$(now)
record_start_bytes=$(stat -c %s "$work/recording.raw")

"$wine_run" "$bin/songplayer.exe" </dev/null >"$work/prompt.out" 2>"$work/songplayer.err" &
player_pid=$!
pids+=($player_pid)
# The prompt comes right after the output has started its silent ring.
for _ in $(seq 3000); do [[ -s $work/prompt.out ]] && break; sleep 0.005; done
prompt_time=$(now)
[[ -s $work/prompt.out ]] || fail "no prompt within 15 s"
sleep 4
"$wine_run" "$bin/presskey.exe" </dev/null || fail "presskey.exe could not press Escape"
for _ in $(seq 100); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$player_pid" 2>/dev/null && fail "songplayer.exe did not end on Escape"
wait "$player_pid"
status=$?
sleep 0.5
record_end=$(now)
record_end_bytes=$(stat -c %s "$work/recording.raw")
kill "$parec_pid"
wait "$parec_pid" 2>/dev/null

[[ $status -eq 0 ]] || fail "songplayer.exe exited with $status"
printf '\n\npress ESC to quit\n' | cmp -s - "$work/prompt.out" ||
    fail "the prompt is not the 20 expected bytes: $(od -c "$work/prompt.out" | head -3)"

python3 - "$work/recording.raw" "$work/render.wav" "$record_start" "$record_end" \
    "$record_start_bytes" "$record_end_bytes" "$prompt_time" <<'PY' || fail "the recording does not match"
import array, sys, wave

recording_path, render_path = sys.argv[1], sys.argv[2]
start, end = float(sys.argv[3]), float(sys.argv[4])
start_bytes, end_bytes = int(sys.argv[5]), int(sys.argv[6])
prompt = float(sys.argv[7])

rate = 44100
ring_frames = 16384
wall = end - start
recorded = (end_bytes - start_bytes) / (4 * rate)
print(f"wall {wall:.3f} s, recorded {recorded:.3f} s")
if abs(recorded - wall) > 0.05 * wall:
    sys.exit("the recording is not real time")

rec = array.array("h")
with open(recording_path, "rb") as f:
    rec.frombytes(f.read())
with wave.open(render_path) as w:
    ref = array.array("h", w.readframes(w.getnframes()))

def first_sound(samples):
    return next((i for i, x in enumerate(samples) if x != 0), None)

rec_start = first_sound(rec)
ref_start = first_sound(ref)
if rec_start is None or ref_start is None:
    sys.exit("no sound in the recording or in the render")
rec_start -= rec_start % 2
ref_start -= ref_start % 2

# When the song's first frame was heard, on the wall clock, against the
# prompt: one silent ring, plus the way through wine's mixer and the server.
# The recording's clock is known to a few tens of milliseconds only (parec
# hands its bytes on in chunks), hence the wide bounds; without the silent
# ring the song would come within a few tens of milliseconds of the prompt.
song_heard = start + ((rec_start - ref_start) // 2 - start_bytes // 4) / rate
delay_ms = (song_heard - prompt) * 1000
ring_ms = ring_frames * 1000 / rate
print(f"song heard {delay_ms:.1f} ms after the prompt (silent ring {ring_ms:.1f} ms)")
if delay_ms < ring_ms - 150:
    sys.exit("the silent first ring is missing")
if delay_ms > ring_ms + 400:
    sys.exit("the song starts far too late")

rec_end = len(rec)
while rec_end > rec_start and rec[rec_end - 1] == 0:
    rec_end -= 1
n = min(rec_end - rec_start, len(ref) - ref_start)
if n < 2 * rate:
    sys.exit(f"only {n / 2 / rate:.2f} s of the song were heard")
a = rec[rec_start:rec_start + n]
b = ref[ref_start:ref_start + n]
mismatches = sum(1 for x, y in zip(a, b) if x != y)
print(f"compared {n // 2} frames: {mismatches} samples differ")
sab = sum(x * y for x, y in zip(a, b))
saa = sum(x * x for x in a)
sbb = sum(y * y for y in b)
corr = sab / (saa * sbb) ** 0.5 if saa and sbb else 0.0
print(f"correlation {corr:.6f}")
if corr < 0.999:
    sys.exit("the recording differs from the render")
PY
echo "PASS"
