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
# The harnesses are independent single-threaded processes: they run side by
# side, one per core (FUZZ_JOBS overrides), each for the full time.
jobs=${FUZZ_JOBS:-$(nproc)}
running=0
for entry in "${harnesses[@]}"; do
    harness=${entry%%:*} corpus=${entry#*:}
    mkdir -p "$work/$harness"
    cp fuzz/corpus/$corpus/* "$work/$harness/"
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    echo "fuzz: $harness for $seconds s"
    (
        status=0
        build-fuzz/bin/${harness}_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=20 \
            -rss_limit_mb=2048 -artifact_prefix="$work/$harness-" -print_final_stats=1 "$work/$harness" \
            2>"$work/$harness.log" || status=$?
        echo "$status" >"$work/$harness.status"
    ) &
    running=$((running + 1))
done
wait
failed=0
for entry in "${harnesses[@]}"; do
    harness=${entry%%:*}
    status=$(cat "$work/$harness.status" 2>/dev/null || echo "no status")
    if [[ $status != 0 ]]; then
        tail -n 40 "$work/$harness.log"
        echo "FAIL: $harness harness found a fault (exit status $status)"
        failed=1
        continue
    fi
    echo "fuzz: $harness: $(grep -E "stat::number_of_executed_units|cov:" "$work/$harness.log" | tail -n 2 | tr '\n' ' ')"
done
((failed == 0)) || exit 1
echo "PASS"
