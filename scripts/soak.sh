#!/usr/bin/env bash
# Soak test of real-time playback under load: songplayer plays the built-in
# song again and again into a private PulseAudio server with a null sink for
# MINUTES minutes, while one busy loop per core keeps the machine loaded. Each
# round is recorded from the sink's monitor and compared with `songtool render`;
# every stretch of inserted silence after which the song went on later is an
# underrun. Prints the underruns found (frames of silence, frames skipped) and
# exits 1 when there were any. Not part of the default test run.
# Usage: scripts/soak.sh [MINUTES] [BIN_DIR]     (defaults: 10, build/bin)
set -uo pipefail

minutes=${1:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${2:-$root/build/bin}
here=$root/tests
source "$here/lib/private_pulse.sh"
[[ -x $bin/songplayer && -x $bin/songtool ]] || fail "build first (no songplayer or songtool in $bin)"

"$bin/songtool" render --seed 1 -o "$work/render.wav" || fail "songtool render failed"
song_seconds=$(python3 -c "import wave,sys; w=wave.open(sys.argv[1]); print(int(w.getnframes()/w.getframerate())+1)" "$work/render.wav")

start_private_pulse
# A desktop's sound server runs at real-time priority; so does this one where
# the system allows it, so that the soak measures the player, not the server.
for pid in "${pids[@]}"; do
    chrt -a -f -p 20 "$pid" 2>/dev/null || renice -n -10 -p "$pid" >/dev/null 2>&1 || true
done

cores=$(nproc)
for _ in $(seq "$cores"); do
    bash -c 'while :; do :; done' &
    pids+=($!)
done
echo "soak: $minutes min, rounds of $song_seconds s, $cores busy loops"

deadline=$((SECONDS + $(awk -v m="$minutes" 'BEGIN { print int(m * 60) }')))
round=0
total=0
while ((SECONDS < deadline)); do
    round=$((round + 1))
    left=$((deadline - SECONDS))
    length=$((left < song_seconds ? left : song_seconds))
    ((length < 5)) && break
    start_recording
    start_player "$bin/songplayer"
    chrt -a -f -p 20 "$parec_pid" 2>/dev/null || renice -n -10 -p "$parec_pid" >/dev/null 2>&1 || true
    if ((round == 1)); then
        sleep 1
        echo "songplayer threads (scheduling class, real-time priority, nice):"
        ps -L -o tid=,cls=,rtprio=,ni= -p "$player_pid" | sed 's/^/    /'
        length=$((length - 1))
    fi
    sleep "$length"
    stop_player
    ((player_status == 0)) || fail "songplayer exited with $player_status"
    stop_recording
    found=$(python3 - "$work/recording.raw" "$work/render.wav" "$round" <<'PY'
import array, sys, wave

rec = array.array("h")
with open(sys.argv[1], "rb") as f:
    rec.frombytes(f.read())
with wave.open(sys.argv[2]) as w:
    ref = array.array("h", w.readframes(w.getnframes()))
label = f"round {sys.argv[3]}"

def first_sound(a, start=0):
    for i in range(start, len(a)):
        if a[i]:
            return i - i % 2
    return None

def last_sound(a):
    n = len(a)
    while n and a[n - 1] == 0:
        n -= 1
    return n

i, j = first_sound(rec), first_sound(ref)
if i is None:
    print(f"{label}: no sound recorded", file=sys.stderr)
    print(1)
    sys.exit()
rec_end, ref_end = last_sound(rec), last_sound(ref)
underruns = []
chunk = 2 * 1024
while i < rec_end and j < ref_end:
    k = min(chunk, rec_end - i, ref_end - j)
    if rec[i:i + k] == ref[j:j + k]:
        i += k
        j += k
        continue
    m = next(x for x in range(k) if rec[i + x] != ref[j + x])
    m -= m % 2
    i += m
    j += m
    z = i
    while z < rec_end and rec[z] == 0:
        z += 1
    z -= z % 2
    # Where does the song go on? Look for what follows the gap up to 60 s ahead.
    pattern = rec[z:z + 2 * 512].tobytes()
    window = ref[j:min(ref_end, j + 2 * 60 * 44100)].tobytes()
    at = window.find(pattern)
    while at >= 0 and at % 4:
        at = window.find(pattern, at + 1)
    if at < 0 or len(pattern) < 4:
        print(f"{label}: the recording differs at frame {j // 2} of the song and does not find it again",
              file=sys.stderr)
        underruns.append(((z - i) // 2, -1))
        break
    underruns.append(((z - i) // 2, at // 4))
    i = z
    j += at // 2
played = (j - first_sound(ref)) // 2
for silence, skipped in underruns:
    print(f"{label}: underrun: {silence} frames of silence, {skipped} frames of music skipped", file=sys.stderr)
print(f"{label}: {played / 44100:.1f} s of the song compared, {len(underruns)} underruns", file=sys.stderr)
print(len(underruns))
PY
)
    total=$((total + found))
done
echo "soak: $round rounds in $minutes min under load: $total underruns"
((total == 0)) || exit 1
echo "PASS"
