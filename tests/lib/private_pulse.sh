# Sourced by the scripts that play into a private PulseAudio server with a null
# sink named e2e and record its monitor (tests/player_e2e.sh, scripts/soak.sh,
# scripts/tsan-player.sh).
#
# Sourcing it checks the tools, makes the temporary folder $work and sets up
# what every such script needs: `pids` (long-lived helpers such as the server;
# the caller may add its own), `fail` (prints the reason and the end of the
# server's log, exits 1) and a cleanup on exit that closes the player's key
# pipe, ends the player, the recorder and every process in `pids`, and removes
# $work (E2E_KEEP=1 keeps it and prints where). Set PULSE_TOOLS before sourcing
# to check other tools than the default.

for tool in ${PULSE_TOOLS:-pulseaudio parec pactl python3}; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
pids=()
player_pid=""
parec_pid=""

private_pulse_cleanup() {
    exec 3>&- 2>/dev/null || true
    local pid
    for pid in $player_pid $parec_pid "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in $player_pid $parec_pid "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    if [[ -n ${E2E_KEEP:-} ]]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap private_pulse_cleanup EXIT

fail() {
    echo "FAIL: $*"
    [[ -f $work/pulse.log ]] && tail -n 20 "$work/pulse.log"
    exit 1
}

# Starts the server. Everything it and its clients read or write stays in
# $work; ALSA's default PCM reaches it through the pulse plugin.
start_private_pulse() {
    export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
    export PULSE_RUNTIME_PATH=$work/run/pulse PULSE_STATE_PATH=$work/state
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
    chmod 700 "$XDG_RUNTIME_DIR"
    local socket=$work/pulse.socket
    export PULSE_SERVER=unix:$socket
    # Shared memory between client and server is off: the server's memfd import
    # path can abort on an assertion, and plain socket copies cost nothing here.
    printf 'autospawn = no\nenable-shm = no\nenable-memfd = no\n' >"$work/client.conf"
    export PULSE_CLIENTCONFIG=$work/client.conf

    pulseaudio --daemonize=no --system=false -n --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        --load="module-null-sink sink_name=e2e rate=44100 channels=2 format=s16le" \
        --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
        --log-target=stderr >"$work/pulse.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl info >/dev/null 2>&1 || fail "the PulseAudio server did not start"
    pactl set-default-sink e2e >/dev/null
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
}

# Records the sink's monitor into $work/recording.raw and returns once bytes
# flow; sets parec_pid, record_start (wall clock) and record_start_bytes.
start_recording() {
    parec --device=e2e.monitor --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw \
        >"$work/recording.raw" 2>"$work/parec.log" &
    parec_pid=$!
    for _ in $(seq 100); do [[ -s $work/recording.raw ]] && break; sleep 0.05; done
    [[ -s $work/recording.raw ]] || fail "no bytes from parec"
    record_start=$(date +%s.%N)
    record_start_bytes=$(stat -c %s "$work/recording.raw")
}

# Stops the recorder after a short tail; sets record_end and record_end_bytes.
stop_recording() {
    sleep 0.5
    record_end=$(date +%s.%N)
    record_end_bytes=$(stat -c %s "$work/recording.raw")
    kill "$parec_pid"
    wait "$parec_pid" 2>/dev/null
    parec_pid=""
}

# start_player COMMAND...: runs a player with its standard input on a pipe
# held open on descriptor 3, its output in $work/player.out and player.err;
# sets player_pid.
start_player() {
    rm -f "$work/keys" && mkfifo "$work/keys"
    "$@" <"$work/keys" >"$work/player.out" 2>"$work/player.err" &
    player_pid=$!
    exec 3>"$work/keys"
}

# Sends Escape and waits up to 5 s for the player to end; fails if it does
# not. Sets player_status to its exit status.
stop_player() {
    printf '\033' >&3
    for _ in $(seq 50); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$player_pid" 2>/dev/null && fail "the player did not end on Escape"
    wait "$player_pid"
    player_status=$?
    player_pid=""
    exec 3>&-
}
