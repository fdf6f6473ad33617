/*
 * Chooses the loop for the instruction set simdPath reports; whichever runs, buffer is rewritten
 * in place and the caller gets the phase to start its next block from.
 */
#include "synth/units/PhaseModulation.h"

#include "dsp/Numeric.h"
#include "synth/units/SimdPath.h"

#include <immintrin.h>

namespace synth {

using namespace dsp;

namespace {
#include "synth/units/PhaseModulationKernel.h"
} // namespace

uint32_t renderPhaseModulation(float* buffer, int32_t n, uint32_t phase, uint32_t step, float gain,
                               bool ringOn) {
    switch (synth::simdPath()) {
    case SimdPath::avx2:
        return synth::renderPhaseModulationAvx2(buffer, n, phase, step, gain, ringOn);
    case SimdPath::sse2:
        return phaseModLanes<4>(buffer, n, phase, step, gain, ringOn);
    default:
        phaseModScalar(buffer, 0, n, phase, step, gain, ringOn);
        // phaseModScalar advances only its own copy of the phase, so the total is computed here,
        // wrapping modulo 2^32 as the repeated additions do.
        return phase + static_cast<uint32_t>(n) * step;
    }
}

} // namespace synth
