/*
 * Turns two parameters into coefficients both sides share, then filters stereo in place with
 * separate state per side.
 */
#include "synth/effects/MasterCut.h"

namespace synth {

void MasterCut::setParams(float lowCut, float highCut) {
    const float low = (lowCut + 1.0f) * (1.0f / 128.0f);
    // 1/128 is exact in binary, so 127 gives exactly 1.0, as masterCutStep's equality test needs.
    const float high = (highCut + 1.0f) * (1.0f / 128.0f);
    lowCutCoefficient = low * low;
    highCutCoefficient = high * high;
}

void MasterCut::process(float* stereo, int32_t n) {
    // The filter states persist between calls, so a stream can be split into blocks anywhere.
    for (int32_t i = 0; i < n; ++i) {
        stereo[2 * i] =
            masterCutStep(stereo[2 * i], lowCutLeft, lowCutCoefficient, highCutLeft, highCutCoefficient);
        stereo[2 * i + 1] = masterCutStep(stereo[2 * i + 1], lowCutRight, lowCutCoefficient, highCutRight,
                                          highCutCoefficient);
    }
}

} // namespace synth
