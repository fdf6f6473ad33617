#!/usr/bin/env bash
# CPU share of one core while a song plays in real time, from the process's
# utime + stime in /proc/PID/stat over a window that starts after start-up.
#   1. `songtool play --device null` (the built-in song, paced by the null
#      device; includes the meter display);
#   2. `songplayer` itself, through ALSA's pulse plugin into a private
#      PulseAudio server with a null sink (as the end-to-end tests run it).
# Also prints the thread wake-ups (context switches) per second.
# Usage: bench/player_cpu.sh [BIN_DIR] [SECONDS]   (defaults: build/bin, 20)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/bin}" && pwd)
seconds=${2:-20}
# The shared helper makes $work, `pids` and `fail`, and on exit ends every
# process in `pids` and removes $work.
source "$here/../tests/lib/private_pulse.sh"

ticks=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks (fields 14 and 15; the command
# name in field 2 is in parentheses and may hold spaces).
cpu_ticks() {
    local rest
    rest=$(sed 's/^.*) //' "/proc/$1/stat") || return 1
    awk '{ print $12 + $13 }' <<<"$rest"
}

# Context switches of all the process's threads so far (each wake-up of a
# thread is one; on a virtual machine each costs tens of microseconds).
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }'
}

# Runs "$@" with its standard input on a fifo, measures it for $seconds after
# a 3-second start-up, then sends Escape. Prints the share of one core.
measure() {
    local name=$1
    shift
    rm -f "$work/keys"
    mkfifo "$work/keys"
    "$@" <"$work/keys" >"$work/$name.out" 2>"$work/$name.err" &
    local pid=$!
    pids+=($pid)
    exec 3>"$work/keys"
    sleep 3
    kill -0 "$pid" 2>/dev/null || fail "$name ended early: $(head -3 "$work/$name.err")"
    local t0 c0 s0 t1 c1 s1
    t0=$(date +%s.%N)
    c0=$(cpu_ticks "$pid")
    s0=$(switches "$pid")
    sleep "$seconds"
    t1=$(date +%s.%N)
    c1=$(cpu_ticks "$pid")
    s1=$(switches "$pid")
    printf '\033' >&3
    exec 3>&-
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    wait "$pid" 2>/dev/null
    awk -v n="$name" -v c="$((c1 - c0))" -v s="$((s1 - s0))" -v hz="$ticks" -v a="$t0" -v b="$t1" \
        'BEGIN { printf "%-34s %6.2f%% of one core (%.2f s CPU over %.1f s), %.0f wake-ups/s\n", n, 100 * c / hz / (b - a), c / hz, b - a, s / (b - a) }'
}

measure "songtool play --device null" "$bin/songtool" play --device null

start_private_pulse
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
measure "songplayer (private pulse null sink)" "$bin/songplayer"
