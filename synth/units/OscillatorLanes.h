// The oscillator's sample loops over vectors (see OscillatorKernel.h).
#pragma once

#include "synth/units/Oscillator.h"

#include <cstdint>

namespace synth {

// Modes 1 (rise-fall), 2 (pulse) and 3 (sine) of o over n samples of buffer,
// with AVX2 (compiled for it without FMA; only called where the processor has
// it). Returns the phase after n samples; o itself is left as it was.
uint32_t renderShapesAvx2(const Oscillator& o, float* buffer, int32_t n);

// The most noise oscillators (mode 4) one call of renderNoiseSignals takes,
// and the distance between one sample's signals and the next's.
inline constexpr int32_t noiseSignalStride = 16;

// The signals of up to noiseSignalStride noise oscillators of different
// voices over n samples, side by side in vector lanes, into signals (sample i
// of oscillator j at i * noiseSignalStride + j); each oscillator's state
// advances over the n samples. With combineNoise for each in its voice's
// turn, the same as oscillators[j]->render(buffer, n, nullptr, nullptr).
// Vector paths only (SSE2, AVX2); no two entries may share an oscillator.
void renderNoiseSignals(Oscillator* const* oscillators, int32_t count, int32_t n, float* signals);

// The AVX2 build of renderNoiseSignals.
void renderNoiseSignalsAvx2(Oscillator* const* oscillators, int32_t count, int32_t n, float* signals);

// Oscillator j's signal from renderNoiseSignals added into, or with ring on
// multiplied into, its buffer.
void combineNoise(const Oscillator& o, float* buffer, const float* signals, int32_t j, int32_t n);

} // namespace synth
