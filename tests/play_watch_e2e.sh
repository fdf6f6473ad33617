#!/usr/bin/env bash
# songtool play SONGDIR --watch: an edit rebuilds and plays on from where the
# song was; a broken file prints its error and the last good build plays on;
# mending it rebuilds again. Runs on the null device, ended by SIGTERM (which
# the player takes as Escape).
# Usage: play_watch_e2e.sh BIN_DIR
set -uo pipefail
tool="$1/songtool"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# wait_for FILE PATTERN COUNT: up to 15 s until COUNT lines of FILE match.
wait_for() {
    for _ in $(seq 150); do
        [[ $(tr '\r' '\n' <"$1" | grep -c -- "$2") -ge $3 ]] && return 0
        sleep 0.1
    done
    return 1
}

cp -r "$root/song" "$work/song"
lead="$work/song/patches/00-lead.toml"
bass="$work/song/patches/01-bass.toml"

"$tool" play "$work/song" --watch --device null </dev/null >"$work/out" 2>"$work/err" &
pid=$!
wait_for "$work/out" "^playing $work/song" 1 || fail "no playing line: $(cat "$work/out" "$work/err")"
sleep 1

echo "# an edit" >>"$lead"
wait_for "$work/out" "^rebuilt $work/song; playing on from 0:0[1-9]" 1 ||
    fail "no rebuild after the edit (or it started over): $(tr '\r' '\n' <"$work/out" | grep -v master)"

cp "$bass" "$work/bass.good"
echo "osc1 = {" >>"$bass"
wait_for "$work/err" "01-bass.toml:.*the previous build plays on" 1 || fail "no error for the broken file: $(cat "$work/err")"
kill -0 "$pid" 2>/dev/null || fail "the player stopped at the broken file"
[[ $(tr '\r' '\n' <"$work/out" | grep -c '^rebuilt') -eq 1 ]] || fail "a broken file rebuilt"

cp "$work/bass.good" "$bass"
wait_for "$work/out" "^rebuilt" 2 || fail "no rebuild after the mend"

kill -TERM "$pid"
wait "$pid"
status=$?
pid=""
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"

# --watch is for folders only; a folder that does not build is a bad file.
"$tool" play "$root/tests/data/worked_example.img" --watch --device null </dev/null >/dev/null 2>"$work/err"
[[ $? -eq 2 ]] || fail "--watch with an image file: expected exit 2"
echo "osc1 = {" >>"$bass"
"$tool" play "$work/song" --device null </dev/null >/dev/null 2>"$work/err"
[[ $? -eq 1 ]] || fail "a broken folder: expected exit 1"
grep -q "01-bass.toml" "$work/err" || fail "the build error does not name the file: $(cat "$work/err")"

[[ $failures -eq 0 ]] && echo "play --watch: all checks passed"
exit $((failures > 0))
