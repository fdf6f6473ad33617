#!/usr/bin/env bash
# Installs what is missing, builds the release preset and plays the built-in song.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target songplayer songtool
if [[ -x build/bin/songplayer ]]; then
    exec build/bin/songplayer
fi
exec build/bin/songtool info
