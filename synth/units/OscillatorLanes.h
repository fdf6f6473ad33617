// The oscillator's sample loops over vectors (see OscillatorKernel.h), in the
// builds for instruction sets beyond the baseline.
#pragma once

#include "synth/units/Oscillator.h"

#include <cstdint>

namespace synth {

// Modes 1 (rise-fall), 2 (pulse) and 3 (sine) of o over n samples of buffer,
// with AVX2 (compiled for it without FMA; only called where the processor has
// it). Returns the phase after n samples; o itself is left as it was.
uint32_t renderShapesAvx2(const Oscillator& o, float* buffer, int32_t n);

} // namespace synth
