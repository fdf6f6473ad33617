#include "synth/effects/BassBoost.h"

#include "dsp/Numeric.h"

#include <cmath>

namespace synth {

using namespace dsp;

void BassBoost::reset() {}

void BassBoost::setParams(float p) {
    amount = roundToInt(p);
    if (amount == 0) return; // bypassed: coefficients stay frozen with the states
    const float A = pow2(p / 128.0f);
    const float s = shelfSin;
    const float c = shelfCos;
    const float beta = s * std::sqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f));
    const float a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
    a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    a2 = ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
    b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta) / a0;
    b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
}

void BassBoost::process(float* stereo, int32_t n) {
    if (amount == 0) return;
    // Both sides advance together: two independent chains the processor can
    // overlap, each with exactly its own side's operations.
    float lx1 = x1[0], lx2 = x2[0], ly1 = y1[0], ly2 = y2[0];
    float rx1 = x1[1], rx2 = x2[1], ry1 = y1[1], ry2 = y2[1];
    const BassBoost k = *this; // a local copy, which the stores into the buffer cannot change
    for (int32_t i = 0; i < n; ++i) {
        stereo[2 * i] = bassBoostStep(k, stereo[2 * i], lx1, lx2, ly1, ly2);
        stereo[2 * i + 1] = bassBoostStep(k, stereo[2 * i + 1], rx1, rx2, ry1, ry2);
    }
    x1[0] = lx1;
    x2[0] = lx2;
    y1[0] = ly1;
    y2[0] = ly2;
    x1[1] = rx1;
    x2[1] = rx2;
    y1[1] = ry1;
    y2[1] = ry2;
}

} // namespace synth
