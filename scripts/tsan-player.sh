#!/usr/bin/env bash
# The player's threads under ThreadSanitizer: songplayer through ALSA's
# default PCM into a private PulseAudio server, then `songtool play --device
# null`, each for SECONDS seconds and ended with Escape. Fails on any report
# ThreadSanitizer writes, on a non-zero exit or a player that does not end.
# Usage: scripts/tsan-player.sh [SECONDS] [BIN_DIR]   (defaults: 3, build-tsan/bin)
# Build first: cmake --preset tsan && cmake --build --preset tsan --target songplayer songtool
set -uo pipefail

seconds=${1:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${2:-$root/build-tsan/bin}
PULSE_TOOLS="pulseaudio pactl"
source "$root/tests/lib/private_pulse.sh"
[[ -x $bin/songplayer && -x $bin/songtool ]] || fail "build the tsan preset first (no songplayer or songtool in $bin)"

# Every report goes to a file of its own ($work/tsan.PID); the program keeps
# running so that one run shows every race it meets. The suppressions name
# only the uninstrumented sound client library (see the file).
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 log_path=$work/tsan second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt"
reports=0

# play LABEL COMMAND...: plays for $seconds, ends with Escape, checks the
# exit status and the reports.
play() {
    local label=$1
    shift
    rm -f "$work"/tsan.*
    start_player "$@"
    sleep "$seconds"
    kill -0 "$player_pid" 2>/dev/null || fail "$label ended before Escape: $(head -3 "$work/player.err")"
    stop_player
    local report
    for report in "$work"/tsan.*; do
        [[ -e $report ]] || continue
        echo "$label: ThreadSanitizer report:"
        sed 's/^/    /' "$report"
        reports=$((reports + 1))
    done
    # ThreadSanitizer's own exit status (66) when it reported something.
    ((player_status == 0 || (player_status == 66 && reports > 0))) ||
        fail "$label exited with $player_status: $(head -3 "$work/player.err")"
    echo "$label: $seconds s played, ended on Escape"
}

start_private_pulse
play "songplayer (PulseAudio)" "$bin/songplayer"
play "songtool play --device null" "$bin/songtool" play --device null

((reports == 0)) || fail "$reports ThreadSanitizer reports"
echo "PASS"
