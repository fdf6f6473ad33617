#!/usr/bin/env bash
# The Windows program computes the same samples as the Linux one: renders the
# built-in song, a patch-heavy test image and the worst-case benchmark scene
# with `songtool render --seed N` (also on the SSE2 path)
# natively and with songtool.exe under wine, and compares. The 16-bit files
# must be identical byte for byte; the 32-bit float renders must hold
# identical sample data (their headers may differ: libsndfile, where the
# Linux build has it, adds a chunk with a time stamp).
# Usage: determinism.sh WINDOWS_BIN_DIR LINUX_BIN_DIR
set -uo pipefail

winbin=$(cd "${1:?usage: determinism.sh WINDOWS_BIN_DIR LINUX_BIN_DIR}" && pwd)
linbin=$(cd "${2:?usage: determinism.sh WINDOWS_BIN_DIR LINUX_BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/data/patch_heavy.img" "$here/../../bench/data/worst_case.img" "$work/"
# Relative paths only: on Windows the command-line parser takes an argument
# that starts with '/' for an option.
cd "$work"

# check NAME ARGS...: renders both ways and compares; prints one line per
# format and returns the number of failures. The checks are independent and
# run side by side (see below), so each counts only its own.
check() {
    local name=$1 failures=0
    shift
    for format in s16 f32; do
        "$linbin/songtool" render "$@" --format "$format" -o "linux-$name-$format.wav" ||
            { echo "FAIL: $name ($format): songtool render failed"; failures=$((failures + 1)); continue; }
        "$wine_run" "$winbin/songtool.exe" render "$@" --format "$format" -o "windows-$name-$format.wav" ||
            { echo "FAIL: $name ($format): songtool.exe render failed"; failures=$((failures + 1)); continue; }
    done
    if cmp -s "linux-$name-s16.wav" "windows-$name-s16.wav"; then
        echo "ok: $name, 16-bit files identical ($(stat -c %s "linux-$name-s16.wav") bytes)"
    else
        echo "FAIL: $name, 16-bit files differ: $(cmp "linux-$name-s16.wav" "windows-$name-s16.wav" 2>&1)"
        failures=$((failures + 1))
    fi
    if python3 - "linux-$name-f32.wav" "windows-$name-f32.wav" <<'PY'; then
import struct, sys

def samples(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    at = 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit(f"{path}: no data chunk")

a, b = samples(sys.argv[1]), samples(sys.argv[2])
if a != b:
    first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    sys.exit(f"float samples differ: {len(a)} and {len(b)} bytes, first difference at sample {first // 4}")
print(f"ok: {sys.argv[1].split('-')[1]}, float sample data identical ({len(a) // 8} frames)")
PY
        :
    else
        echo "FAIL: $name, float renders differ"
        failures=$((failures + 1))
    fi
    return $failures
}

# Each render is one single-threaded process: the checks run side by side,
# one per core, each writing its own files and log, printed in order after.
jobs=$(nproc)
checks=(
    "builtin --seed 1"
    "patch_heavy patch_heavy.img --seed 7"
    "worst_case worst_case.img --seed 1"
    # The same on the SSE2 baseline path (the default one is AVX2 where the processor has it).
    "builtin_sse2 --seed 1 @sse2"
    "worst_case_sse2 worst_case.img --seed 1 @sse2"
)
running=0
for entry in "${checks[@]}"; do
    read -r -a args <<<"${entry% @sse2}"
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    if [[ $entry == *" @sse2" ]]; then
        (SONG_SIMD=sse2 check "${args[@]}" >"check-${args[0]}.log" 2>&1; echo $? >"check-${args[0]}.status") &
    else
        (check "${args[@]}" >"check-${args[0]}.log" 2>&1; echo $? >"check-${args[0]}.status") &
    fi
    running=$((running + 1))
done
wait
failures=0
for entry in "${checks[@]}"; do
    name=${entry%% *}
    cat "check-$name.log"
    status=$(cat "check-$name.status" 2>/dev/null || echo 1)
    failures=$((failures + status))
done

[[ $failures -eq 0 ]] || { echo "determinism: $failures failed"; exit 1; }
echo "determinism: PASS"
