#!/usr/bin/env bash
# The built-in song, rendered whole through the player: integrated loudness
# within -16 to -12 LUFS, no sample at the output's clip level, and a length
# of 2:30 to 3:30 up to its last event.
set -euo pipefail
bin="$1"
out=$("$bin/songtool" stats --check)
echo "$out"
last=$(sed -n 's/^duration .*(last event at \([0-9.]*\) s)$/\1/p' <<<"$out")
awk -v s="$last" 'BEGIN { exit !(s >= 150 && s <= 210) }' || { echo "song length $last s outside 150 to 210 s"; exit 1; }
