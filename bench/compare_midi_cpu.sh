#!/usr/bin/env bash
# CPU time (user + system) of a MIDI file rendered two ways, in turn and
# `ROUNDS` times so both see the same load on a shared machine:
#   ours:      songtool import FILE --patches song/general, then songtool render (whole song)
#   reference: a General MIDI SoundFont renderer's fast offline render
#              (fluidsynth -ni -F out.wav -r 44100 with fluid-soundfont-gm),
#              a measuring instrument only: scripts/compare-midi.py --install
#              installs it.
# Usage: bench/compare_midi_cpu.sh [SONGTOOL] [FILE.mid] [ROUNDS]
#        (defaults: build/bin/songtool, bench/data/long_song.mid, 2)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
songtool=${1:-$here/../build/bin/songtool}
midi=${2:-$here/data/long_song.mid}
rounds=${3:-2}
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
command -v fluidsynth >/dev/null && [[ -f $soundfont ]] ||
    { echo "the reference renderer is missing (scripts/compare-midi.py --install installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# CPU seconds of one command, from GNU time.
cpu() {
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    awk '{ print $1 + $2 }' "$work/time"
}

ours=0
theirs=0
for _ in $(seq "$rounds"); do
    a=$(cpu "$songtool" import "$midi" --patches "$here/../song/general" -o "$work/song.img")
    b=$(cpu "$songtool" render "$work/song.img" --seed 1 -o "$work/ours.wav")
    c=$(cpu fluidsynth -ni -F "$work/theirs.wav" -r 44100 "$soundfont" "$midi")
    ours=$(awk -v s="$ours" -v a="$a" -v b="$b" 'BEGIN { print s + a + b }')
    theirs=$(awk -v s="$theirs" -v c="$c" 'BEGIN { print s + c }')
    echo "round: import $a s + render $b s; reference $c s"
done
awk -v o="$ours" -v t="$theirs" -v r="$rounds" \
    'BEGIN { printf "mean CPU: ours %.2f s, reference %.2f s, ours / reference %.2f\n", o / r, t / r, o / t }'
