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
# Killed (a timeout, Ctrl-C), still end the server and remove the prefix.
trap 'exit 1' INT TERM
# One wine server for the whole run, kept up until the cleanup, with the
# prefix's services started once here, their output detached. Otherwise every
# program run under wine starts the server and the services anew (seconds
# each), and the services, started by a test, hold that test's output open
# until the server ends them, so that ctest waits for them after every test.
# The prefix is made first, by a server of its own that is let end: that
# writes the registry to disk (wine-run.sh looks for it) and ends the services
# that inherited the lock wine-run.sh holds while it makes the prefix.
cmake/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
cmake/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1

cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows

if [[ $all -eq 1 ]]; then
    bash tests/windows/determinism.sh build-windows/bin build/bin
    # The playback test starts a server of its own, as wine does by default,
    # with the private sound server's settings in its environment.
    wineserver -k
    bash tests/windows/e2e.sh build-windows/bin build/bin
fi
