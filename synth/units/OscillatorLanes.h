// The oscillator's sample loops over vectors (see OscillatorKernel.h).
#pragma once

#include "synth/units/Oscillator.h"

#include <cstdint>

namespace synth {

// Modes 1 (rise-fall), 2 (pulse) and 3 (sine) of o over n samples of buffer,
// with AVX2 (compiled for it without FMA; only called where the processor has
// it). Returns the phase after n samples; o itself is left as it was.
uint32_t renderShapesAvx2(const Oscillator& o, float* buffer, int32_t n);

// The noise oscillators (mode 4) of different voices, side by side in vector
// lanes: the same as oscillators[j]->render(buffers[j], n, nullptr, nullptr)
// for each j, which is what the scalar path does. No two entries may share an
// oscillator or a buffer.
void renderNoiseOscillators(Oscillator* const* oscillators, float* const* buffers, int32_t count, int32_t n);

// At most 8 of them with AVX2.
void renderNoiseLanesAvx2(Oscillator* const* oscillators, float* const* buffers, int32_t count, int32_t n);

} // namespace synth
