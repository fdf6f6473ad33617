// The master bus's low cut and high cut: a one-pole high-pass followed by a
// one-pole low-pass, per side.
//
// The coefficients come from the global parameters as ((byte + 1) / 128)^2. A
// high-cut coefficient of exactly 1.0 (byte 127) bypasses the low-pass. Both
// coefficients are 0 until the globals are set, which makes the stage, and
// with it the whole output, silent: an instance that was never given its
// global parameters cannot blast unconfigured audio.
#pragma once

#include <cstdint>

namespace synth {

// One side's sample (or a vector of sides): the high-passed input, then
// low-passed unless the coefficient is exactly 1.
template <class T>
inline T masterCutStep(T x, T& lowState, float lowCoefficient, T& highState, float highCoefficient) {
    const T h = x - lowState;
    lowState += (x - lowState) * lowCoefficient;
    if (highCoefficient == 1.0f) return h;
    highState += (h - highState) * highCoefficient;
    return highState;
}

struct MasterCut {
    float lowCutCoefficient;
    float lowCutLeft; // low-pass state whose difference from the input is the high-passed signal
    float lowCutRight;
    float highCutCoefficient;
    float highCutLeft;
    float highCutRight;

    // Coefficients from the low-cut and high-cut parameter values (0..127).
    void setParams(float lowCut, float highCut);

    // n interleaved stereo frames in place.
    void process(float* stereo, int32_t n);
};

} // namespace synth
