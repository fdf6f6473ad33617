#include "synth/units/DcFilter.h"

#include "dsp/Numeric.h"
#include "synth/units/SidePair.h"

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
    lastInLeft = lastIn;
    lastOutLeft = lastOut;
}

void DcFilter::processStereo(const float* in, float* out, int32_t n) {
    const SidePair r = SidePair{} + coefficient;
    SidePair lastIn = sidePair(lastInLeft, lastInRight), lastOut = sidePair(lastOutLeft, lastOutRight);
    for (int32_t i = 0; i < n; ++i) storeFrame(out, i, dcFilterStep(loadFrame(in, i), lastIn, lastOut, r));
    lastInLeft = lastIn[0];
    lastOutLeft = lastOut[0];
    lastInRight = lastIn[1];
    lastOutRight = lastOut[1];
}

} // namespace synth
