# Sourced by the end-to-end scripts: a private PulseAudio server with a null
# sink named e2e, and a recorder on its monitor. Needs $work (a temporary
# folder), a `pids` array that the caller's cleanup kills, and `fail`.

# Starts the server. Everything it and its clients read or write stays in $work.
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
}

# Records the sink's monitor into $work/recording.raw and returns once bytes
# flow; sets parec_pid, record_start (wall clock) and record_start_bytes.
start_recording() {
    parec --device=e2e.monitor --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw \
        >"$work/recording.raw" 2>"$work/parec.log" &
    parec_pid=$!
    pids+=($parec_pid)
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
}
