#!/usr/bin/env bash
# Runs a Windows program under wine, quietly and without a display, and
# passes its exit code on. The wine prefix is $WINEPREFIX when set (CI sets a
# fresh temporary one), otherwise a per-user folder under the temp directory,
# created on first use.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/songplayer-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$WINEPREFIX"
    # Parallel test runs would otherwise all try to create the prefix at once.
    flock "$WINEPREFIX.lock" bash -c \
        '[[ -f "$WINEPREFIX/system.reg" ]] || wineboot -i >/dev/null 2>&1 || true'
fi
exec wine "$@"
