#!/usr/bin/env bash
# The LV2 bundle as the LV2 command-line tools (lilv-utils) see it: lv2ls
# lists the instrument, lv2info describes it (class, features, ports).
# Usage: lv2_tools_e2e.sh BIN_DIR (the bundle is in BIN_DIR/../lv2)
set -uo pipefail
bundles="$(cd "$1/.." && pwd)/lv2"
uri="http://songplayer.invalid/lv2/instrument"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
for tool in lv2ls lv2info; do
    command -v $tool >/dev/null || { echo "FAIL: $tool missing (lilv-utils)" >&2; exit 1; }
done
[[ -f "$bundles/songplayer.lv2/manifest.ttl" ]] || { echo "FAIL: no bundle in $bundles" >&2; exit 1; }
# The system folders stay on the path for the LV2 core bundles (lv2core and friends).
export LV2_PATH="$bundles:/usr/local/lib/lv2:/usr/lib/lv2"

list="$(lv2ls 2>&1)" || fail "lv2ls failed"
grep -qx "$uri" <<<"$list" || fail "lv2ls does not list $uri: $list"

info="$(lv2info "$uri" 2>&1)" || fail "lv2info failed"
expect() { grep -qE -- "$1" <<<"$info" || fail "lv2info lacks /$1/"; }
expect '^\s*Name:\s+songplayer$'
expect '^\s*Class:\s+Instrument Plugin$'
expect '^\s*Binary:\s+file://.*/songplayer\.lv2/songplayer\.so$'
expect '^\s*Required Features:\s+http://lv2plug.in/ns/ext/urid#map$'
expect 'Extension Data:\s+http://lv2plug.in/ns/ext/state#interface'
[[ $(grep -cE '^\s*Port [0-9]+:' <<<"$info") -eq 4 ]] || fail "lv2info shows $(grep -cE '^\s*Port [0-9]+:' <<<"$info") ports, expected 4"
for symbol in control notify out_l out_r; do expect "^\s*Symbol:\s+$symbol$"; done
[[ $(grep -c 'lv2core#AudioPort' <<<"$info") -eq 2 ]] || fail "expected two audio ports"
grep -qiE 'error|warning' <<<"$info" && fail "lv2info complains: $(grep -iE 'error|warning' <<<"$info")"

[[ $failures -eq 0 ]] && echo "lv2 tools: all checks passed"
exit $((failures > 0))
