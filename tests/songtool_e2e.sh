#!/usr/bin/env bash
# songtool from the outside: output formats, exit codes and one-line errors.
# Usage: songtool_e2e.sh BIN_DIR
set -uo pipefail
tool="$1/songtool"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect STATUS STDERR_LINES -- command...: exit status and the number of stderr lines.
expect() {
    local status="$1" lines="$2"
    shift 3
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [[ $got -eq $status ]] || fail "$* exited $got, expected $status"
    local count
    count=$(wc -l <"$work/err")
    [[ $count -eq $lines ]] || fail "$* wrote $count stderr lines, expected $lines: $(cat "$work/err")"
}

# The worked example's two streams, byte for byte.
expect 0 0 -- "$tool" events "$root/tests/data/worked_example.img"
printf '0\tC0 05 FD\n1\tC0 05 B0 06 0C 07 64 E0 00 40 90 30 64 FD\n' >"$work/expected"
cmp -s "$work/out" "$work/expected" || fail "events on the worked example: $(cat "$work/out")"

# The built-in image: info in both forms, events to the end.
expect 0 0 -- "$tool" info
grep -q '^ticksPerBeat' "$work/out" || fail "info prints no ticksPerBeat"
expect 0 0 -- "$tool" info --json
if command -v python3 >/dev/null; then
    python3 -m json.tool "$work/out" >/dev/null || fail "info --json is not JSON"
fi
grep -q '"channels"' "$work/out" || fail "info --json lacks channels"
expect 0 0 -- "$tool" events
grep -qvP '^\d+\t([0-9A-F]{2} )*FD$' "$work/out" && fail "events line out of format: $(grep -vP '^\d+\t([0-9A-F]{2} )*FD$' "$work/out" | head -1)"

# Help on every command.
for command in "" info events; do
    expect 0 0 -- "$tool" $command --help
    grep -q 'Usage' "$work/out" || fail "songtool $command --help prints no usage"
done

# Usage errors: exit 2, one line.
expect 2 1 -- "$tool"
expect 2 1 -- "$tool" info --bogus
expect 2 1 -- "$tool" frobnicate
expect 2 1 -- "$tool" events a b

# Bad files: exit 1, one line naming the file.
expect 1 1 -- "$tool" info "$work/missing.img"
grep -q 'missing.img' "$work/err" || fail "missing file not named: $(cat "$work/err")"
expect 1 1 -- "$tool" events "$work"
head -c 100 "$root/tests/data/worked_example.img" >"$work/cut.img"
expect 1 1 -- "$tool" info "$work/cut.img"
grep -q 'offset' "$work/err" || fail "refusal names no offset: $(cat "$work/err")"
expect 1 1 -- "$tool" events "$work/cut.img"
[[ -s "$work/out" ]] && fail "events printed output for a refused image"

# The speech mode: byte 22 of the worked example's global block (offset 164).
expect 0 0 -- "$tool" info
grep -q '^speech mode    exact$' "$work/out" || fail "built-in song's speech mode: $(grep speech "$work/out")"
with_mode() { cp "$root/tests/data/worked_example.img" "$work/mode.img"
              printf "\\x$1" | dd of="$work/mode.img" bs=1 seek=164 conv=notrunc status=none; }
with_mode 01
expect 0 0 -- "$tool" info "$work/mode.img"
grep -q '^speech mode    clear$' "$work/out" || fail "clear mode not shown: $(grep speech "$work/out")"
expect 0 0 -- "$tool" info --json "$work/mode.img"
grep -q '"speechMode": "clear"' "$work/out" || fail "clear mode not in JSON"
with_mode 02
expect 1 1 -- "$tool" info "$work/mode.img"
grep -q 'speech clarity at offset 164' "$work/err" || fail "bad speech mode: $(cat "$work/err")"

[[ $failures -eq 0 ]] && echo "songtool e2e: all checks passed"
exit $((failures > 0))
