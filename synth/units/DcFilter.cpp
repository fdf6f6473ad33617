#include "synth/units/DcFilter.h"

#include "dsp/Numeric.h"

namespace synth {

using namespace dsp;

namespace {

// One side's sample. Adding and taking away the guard in single precision
// rounds magnitudes of about 2^-42 and below to exact zero, so a decaying
// tail ends in zeros instead of lingering at denormal magnitudes. This relies
// on strict float evaluation (no fast-math), which the build guarantees.
inline float blockDc(float x, float& lastIn, float& lastOut, float r) {
    float y = x - lastIn + r * lastOut;
    y = (y + denormalGuard) - denormalGuard;
    lastIn = x;
    lastOut = y;
    return y;
}

} // namespace

void DcFilter::reset() {
    lastInLeft = 0.0f;
    lastOutLeft = 0.0f;
    lastInRight = 0.0f;
    lastOutRight = 0.0f;
}

void DcFilter::processMono(const float* in, float* out, int32_t n) {
    const float r = coefficient;
    float lastIn = lastInLeft, lastOut = lastOutLeft;
    for (int32_t i = 0; i < n; ++i) out[i] = blockDc(in[i], lastIn, lastOut, r);
    lastInLeft = lastIn;
    lastOutLeft = lastOut;
}

void DcFilter::processStereo(const float* in, float* out, int32_t n) {
    const float r = coefficient;
    float inL = lastInLeft, outL = lastOutLeft, inR = lastInRight, outR = lastOutRight;
    for (int32_t i = 0; i < n; ++i) {
        const float left = in[2 * i], right = in[2 * i + 1];
        out[2 * i] = blockDc(left, inL, outL, r);
        out[2 * i + 1] = blockDc(right, inR, outR, r);
    }
    lastInLeft = inL;
    lastOutLeft = outL;
    lastInRight = inR;
    lastOutRight = outR;
}

} // namespace synth
