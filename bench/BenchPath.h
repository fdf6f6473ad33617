// The vector path of a benchmark: its first argument names it (0 the scalar
// reference, 1 SSE2, 2 AVX2).
#pragma once

#include "dsp/FpModeGuard.h"
#include "synth/units/SimdPath.h"

#include <benchmark/benchmark.h>

// Runs `body` on that path with the engine's floating-point mode, or skips
// where the processor lacks the path; the label names it.
template <class Body> void onPath(benchmark::State& state, Body body) {
    const synth::SimdPath path = static_cast<synth::SimdPath>(state.range(0));
    if (!synth::simdPathSupported(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    const synth::SimdPath before = synth::simdPath();
    synth::setSimdPath(path);
    {
        dsp::FpModeGuard guard;
        body();
    }
    synth::setSimdPath(before);
    state.SetLabel(synth::simdPathName(path));
}
