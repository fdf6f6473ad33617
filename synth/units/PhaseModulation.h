// The sample loop of the phase-modulation oscillator mode, over vectors of
// samples: each sample depends only on its own buffer value and phase, so
// four (SSE2) or eight (AVX2) advance together, each exactly as the scalar
// formula computes it.
#pragma once

#include <cstdint>

namespace synth {

// buffer[i] = y, or buffer[i] * y with ring on, for
// y = gain * fastSin(twoPi * (2 * buffer[i] + 1 + unitFromPhase(phase + i * step))).
// Returns the phase after n samples.
uint32_t renderPhaseModulation(float* buffer, int32_t n, uint32_t phase, uint32_t step, float gain,
                               bool ringOn);

uint32_t renderPhaseModulationAvx2(float* buffer, int32_t n, uint32_t phase, uint32_t step, float gain,
                                   bool ringOn);

} // namespace synth
