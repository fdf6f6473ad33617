#!/usr/bin/env bash
# Refreshes the golden renders after an intended change of the sound: builds
# and runs the golden test with SONG_GOLDEN_OUT set (the test leaves the raw
# renders there), then rewrites tests/golden/renders.txt and the block digest
# files and prints which songs changed. A commit that refreshes them says why
# the sound changed.
#
# A new song: add its folder under tests/golden/ and a line
# "SONG RATE MILLISECONDS - -" to tests/golden/renders.txt, then run this.
# Usage: scripts/refresh-golden.sh [BUILD_PRESET]   (default: release)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
build=build
[[ $preset != release ]] && build=build-$preset

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target golden_test >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
SONG_GOLDEN_OUT=$out "$build/tests/golden_test" >/dev/null 2>&1 || true

python3 - "$out" tests/golden <<'PY'
import hashlib, os, struct, sys

out, golden = sys.argv[1], sys.argv[2]
listing = os.path.join(golden, "renders.txt")
lines = open(listing).read().splitlines()
changed, kept, result = [], [], []
for line in lines:
    words = line.split()
    if not words or line.startswith("#"):
        result.append(line)
        continue
    song, rate, ms = words[0], words[1], words[2]
    name = f"{song}-{rate}"
    try:
        s16 = open(os.path.join(out, name + ".s16"), "rb").read()
        f32 = open(os.path.join(out, name + ".f32"), "rb").read()
    except FileNotFoundError:
        sys.exit(f"refresh-golden: the test left no render of {name} (see build output)")
    h16, h32 = hashlib.sha256(s16).hexdigest(), hashlib.sha256(f32).hexdigest()
    frames = len(f32) // 8
    digests = bytearray()
    for start in range(0, frames, 16):
        for side in range(2):
            h = 2166136261
            for f in range(start, min(frames, start + 16)):
                at = 8 * f + 4 * side
                for b in f32[at:at + 4]:
                    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
            digests += struct.pack("<H", (h ^ (h >> 16)) & 0xFFFF)
    with open(os.path.join(golden, name + ".blocks"), "wb") as f:
        f.write(digests)
    if len(words) < 5 or words[3] != h16 or words[4] != h32:
        changed.append(f"{name} ({float(ms) / 1000:.2f} s)")
    else:
        kept.append(name)
    result.append(f"{song} {rate} {ms} {h16} {h32}")
open(listing, "w").write("\n".join(result) + "\n")
for name in changed:
    print(f"changed:   {name}")
for name in kept:
    print(f"unchanged: {name}")
if changed:
    print("Commit tests/golden/ with a message that says why the sound changed.")
PY
