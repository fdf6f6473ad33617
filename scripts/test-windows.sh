#!/usr/bin/env bash
# Installs what is missing, cross-builds the windows preset and runs its unit
# tests under wine, in a wine prefix of its own that is removed afterwards.
# With --all it then checks, against the Linux release build (build/, made by
# scripts/test.sh), that both programs render identical files and that
# songplayer.exe plays in real time under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
all=0
[[ "${1:-}" == "--all" ]] && all=1

bash scripts/install-deps.sh --windows

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/songplayer-wine.XXXXXX")"
export WINEPREFIX
cleanup() {
    wineserver -k >/dev/null 2>&1 || true # the prefix's own server, started by our wine runs
    rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
}
trap cleanup EXIT

cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows

if [[ $all -eq 1 ]]; then
    bash tests/windows/determinism.sh build-windows/bin build/bin
    bash tests/windows/e2e.sh build-windows/bin build/bin
fi
