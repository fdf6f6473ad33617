#!/usr/bin/env bash
# Builds the fuzz preset and runs every harness for SECONDS seconds (default
# 15) from a copy of its committed seed corpus. Fails on any finding.
# Usage: scripts/fuzz-smoke.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
# harness:corpus; the image harnesses share one input format and one corpus.
harnesses=(load:image sequence:image render:image image:image authoring:authoring)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target $(printf '%s_fuzz ' "${harnesses[@]%%:*}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for entry in "${harnesses[@]}"; do
    harness=${entry%%:*} corpus=${entry#*:}
    mkdir -p "$work/$harness"
    cp fuzz/corpus/$corpus/* "$work/$harness/"
    echo "fuzz: $harness for $seconds s"
    build-fuzz/bin/${harness}_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=20 \
        -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=1 "$work/$harness" 2>"$work/$harness.log" ||
        { tail -n 40 "$work/$harness.log"; echo "FAIL: $harness harness found a fault"; exit 1; }
    grep -E "stat::number_of_executed_units|cov:" "$work/$harness.log" | tail -n 2
done
echo "PASS"
