/*
 * Runs the DC blocker over whole blocks, carrying the last input and output across calls so
 * consecutive blocks join seamlessly.
 */
#include "synth/units/DcFilter.h"

#include "dsp/Numeric.h"

namespace synth {

using namespace dsp;

void DcFilter::reset() {
    lastInLeft = 0.0f;
    lastOutLeft = 0.0f;
    lastInRight = 0.0f;
    lastOutRight = 0.0f;
}

void DcFilter::processMono(const float* in, float* out, int32_t n) {
    const float r = coefficient;
    float lastIn = lastInLeft, lastOut = lastOutLeft;
    for (int32_t i = 0; i < n; ++i) out[i] = dcFilterStep(in[i], lastIn, lastOut, r);
    // Only the left pair moves; the right keeps its old state.
    lastInLeft = lastIn;
    lastOutLeft = lastOut;
}

void DcFilter::processStereo(const float* in, float* out, int32_t n) {
    Sides s = sides();
    for (int32_t i = 0; i < n; ++i) storeFrame(out, i, s.step(loadFrame(in, i)));
    // The loop stepped a copy, so without this the next block would restart from stale state.
    keep(s);
}

} // namespace synth
