#!/usr/bin/env bash
# End to end: songplayer through ALSA's "default" PCM into a private
# PulseAudio server with a null sink, recorded from the sink's monitor.
# Checks the exit code, the 20-byte prompt, that the recording runs in real
# time, that the song starts after the silent first ring (16384 frames), and
# that what was heard is what `songtool render` writes for the same song.
# Usage: player_e2e.sh BIN_DIR
set -uo pipefail

bin=${1:?usage: player_e2e.sh BIN_DIR}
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

# Everything the server and the clients read or write stays in $work.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
export PULSE_RUNTIME_PATH=$work/run/pulse PULSE_STATE_PATH=$work/state
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
chmod 700 "$XDG_RUNTIME_DIR"
socket=$work/pulse.socket
export PULSE_SERVER=unix:$socket
# ALSA's default PCM reaches the server through the pulse plugin.
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$HOME/.asoundrc"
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

parec --device=e2e.monitor --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw \
    >"$work/recording.raw" 2>"$work/parec.log" &
pids+=($!)
parec_pid=$!
for _ in $(seq 100); do [[ -s $work/recording.raw ]] && break; sleep 0.05; done
[[ -s $work/recording.raw ]] || fail "no bytes from parec"
record_start=$(date +%s.%N)
record_start_bytes=$(stat -c %s "$work/recording.raw")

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
sleep 0.5
record_end=$(date +%s.%N)
record_end_bytes=$(stat -c %s "$work/recording.raw")
kill "$parec_pid"
wait "$parec_pid" 2>/dev/null

[[ $status -eq 0 ]] || fail "songplayer exited with $status"
printf '\n\npress ESC to quit\n' | cmp -s - "$work/prompt.out" || fail "the prompt is not the 20 expected bytes: $(od -c "$work/prompt.out" | head -3)"
[[ -s $work/songplayer.err ]] && fail "songplayer wrote to stderr: $(head -3 "$work/songplayer.err")"

"$bin/songtool" render -d 20 -o "$work/render.wav" || fail "songtool render failed"

python3 - "$work/recording.raw" "$work/render.wav" "$record_start" "$record_end" \
    "$record_start_bytes" "$record_end_bytes" <<'PY' || fail "the recording does not match"
import array, sys, wave

recording_path, render_path = sys.argv[1], sys.argv[2]
start, end = float(sys.argv[3]), float(sys.argv[4])
start_bytes, end_bytes = int(sys.argv[5]), int(sys.argv[6])

rate = 44100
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
rec_end = max(i for i in range(len(rec) - 1, -1, -1) if rec[i] != 0 or i < rec_start) + 1

# The song starts a whole silent ring (16384 frames) plus the player's start-up
# after the first bytes reached the server; the start-up is short.
lead = (rec_start - ref_start) // 2 - start_bytes // 4
print(f"song starts {lead} frames after the recording began")
if lead < 16384 - 512:
    sys.exit("the silent first ring is missing")
if lead > 16384 + 2 * rate:
    sys.exit("the song starts far too late")

n = min(rec_end - rec_start, len(ref) - ref_start)
if n < rate:
    sys.exit(f"only {n / 2 / rate:.2f} s of the song were heard")
a = rec[rec_start:rec_start + n]
b = ref[ref_start:ref_start + n]
mismatches = sum(1 for x, y in zip(a, b) if x != y)
print(f"compared {n // 2} frames: {mismatches} samples differ")
if mismatches:
    sab = sum(x * y for x, y in zip(a, b))
    saa = sum(x * x for x in a)
    sbb = sum(y * y for y in b)
    corr = sab / (saa * sbb) ** 0.5 if saa and sbb else 0.0
    print(f"correlation {corr:.6f}")
    if corr < 0.999:
        sys.exit("the recording differs from the render")
PY
echo "PASS"
