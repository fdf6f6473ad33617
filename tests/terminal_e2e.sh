#!/usr/bin/env bash
# songplayer on a terminal of its own (a pseudo-terminal made here): an arrow
# key or an Alt combination does not end it, a lone Escape does, Ctrl+C ends
# it just as orderly, and either way the terminal is left as it was found.
# Usage: terminal_e2e.sh BIN_DIR
set -uo pipefail
bin=${1:?usage: terminal_e2e.sh BIN_DIR}
command -v python3 >/dev/null || { echo "FAIL: python3 is not installed (scripts/install-deps.sh installs it)"; exit 1; }

# ALSA's default PCM is its null PCM here: the output streams, nothing is heard.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work
printf 'pcm.!default { type null }\n' > "$HOME/.asoundrc"

python3 - "$bin/songplayer" <<'PY'
import os, pty, select, signal, sys, termios, time

program = sys.argv[1]

def run(keys_before, final_key):
    pid, master = pty.fork()
    if pid == 0:
        os.execv(program, [program])
    before = termios.tcgetattr(master)
    output = b""
    deadline = time.time() + 5
    while b"quit" not in output and time.time() < deadline:
        if select.select([master], [], [], 0.1)[0]:
            output += os.read(master, 1024)
    if b"press ESC to quit" not in output:
        sys.exit(f"no prompt: {output!r}")
    time.sleep(0.2)
    raw = termios.tcgetattr(master)
    if raw[3] & (termios.ICANON | termios.ECHO):
        sys.exit("the terminal is still canonical or echoing while playing")
    for key in keys_before:
        os.write(master, key)
        time.sleep(0.3)
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            sys.exit(f"{key!r} ended the program")
    os.write(master, final_key)
    deadline = time.time() + 3
    while time.time() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        # Drain what the program writes so that it never blocks.
        if select.select([master], [], [], 0.05)[0]:
            try:
                os.read(master, 1024)
            except OSError:
                pass
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        sys.exit(f"{final_key!r} did not end the program")
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"exit status {status} after {final_key!r}")
    after = termios.tcgetattr(master)
    if after[3] != before[3]:
        sys.exit("the terminal was not restored")
    os.close(master)

run([b"\x1b[A", b"\x1bOP", b"\x1bx", b"q"], b"\x1b")   # arrow, F1, Alt+x, a letter; then Escape
run([], b"\x03")                                        # Ctrl+C
print("PASS")
PY
