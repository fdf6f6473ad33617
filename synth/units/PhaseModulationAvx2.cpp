// The AVX2 build of the phase-modulation loop (compiled for AVX2 without
// FMA; only called where the processor has it).
#include "dsp/Numeric.h"
#include "synth/units/PhaseModulation.h"
#include "synth/units/SimdPath.h"

#include <immintrin.h>

namespace synth {

using namespace dsp;

namespace {
#include "synth/units/PhaseModulationKernel.h"
} // namespace

uint32_t renderPhaseModulationAvx2(float* buffer, int32_t n, uint32_t phase, uint32_t step, float gain,
                                   bool ringOn) {
    const UpperHalvesClearedOnExit clearOnExit;
#if defined(__AVX2__)
    return phaseModLanes<8>(buffer, n, phase, step, gain, ringOn);
#else
    return phaseModLanes<4>(buffer, n, phase, step, gain, ringOn);
#endif
}

} // namespace synth
