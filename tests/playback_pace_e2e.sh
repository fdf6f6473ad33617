#!/usr/bin/env bash
# End to end: real-time playback through ALSA's "default" PCM into a private
# PulseAudio null sink that nobody records. Recording the monitor (as
# player_e2e.sh does) changes how the sink takes its input, so a stream that
# keeps stalling there can still look right under a recorder; here the sink
# runs as it would for a user. `songtool play` (the same audio output and ALSA
# device as songplayer) prints the position of what is heard every 5 s when
# its output is not a terminal; that position moves only as fast as the
# server takes the audio, so over its lines it must keep up with the clock.
# Usage: playback_pace_e2e.sh BIN_DIR
set -uo pipefail

bin=${1:?usage: playback_pace_e2e.sh BIN_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/private_pulse.sh"

start_private_pulse
start_player "$bin/songtool" play --device default

# The header, then one status line at once and one every 5 s: note the wall
# clock at which each line arrives, until four status lines (15 s) are in.
: >"$work/arrivals"
seen=0
deadline=$(($(date +%s) + 40))
while ((seen < 5)); do
    kill -0 "$player_pid" 2>/dev/null || fail "songtool play ended early: $(head -3 "$work/player.err")"
    (($(date +%s) < deadline)) || fail "songtool play printed $seen lines in 40 s"
    lines=$(wc -l <"$work/player.out")
    while ((seen < lines)); do
        seen=$((seen + 1))
        echo "$(date +%s.%N) $(sed -n "${seen}p" "$work/player.out")" >>"$work/arrivals"
    done
    sleep 0.05
done
stop_player

[[ $player_status -eq 0 ]] || fail "songtool play exited with $player_status"
[[ -s $work/player.err ]] && fail "songtool play wrote to stderr: $(head -3 "$work/player.err")"
grep -q "on 'default'" "$work/arrivals" || fail "no header line: $(head -1 "$work/player.out")"

# The positions are whole seconds, so over the 10 s from the second status line
# to the fourth the gap lies within a second of the wall clock's, plus what the
# lines' own arrival times add. A stream that plays 4 s of every 10 falls far
# short.
awk '
    NR == 2 { start = $1 }
    NR == 3 || NR == 5 {
        split($2, clock, ":")
        pos[NR] = clock[1] * 60 + clock[2]
        wall[NR] = $1
    }
    END {
        moved = pos[5] - pos[3]
        elapsed = wall[5] - wall[3]
        printf "position moved %d s in %.2f s of wall clock; %d s heard after %.1f s\n", moved, elapsed, pos[5], wall[5] - start
        if (moved < elapsed - 1.2 || moved > elapsed + 1.2) exit 1
        # After 15 s: the silent ring (0.37 s), the PCM buffer and the start-up.
        if (pos[5] < wall[5] - start - 2.5) exit 1
    }' "$work/arrivals" || fail "playback does not keep up with the clock: $(cat "$work/arrivals")"
echo "PASS"
