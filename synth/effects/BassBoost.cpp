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
    for (int32_t i = 0; i < n; ++i) {
        // The guard stays in the signal; the strip's DC filter further on removes it.
        const float xl = stereo[2 * i] + denormalGuard;
        const float xr = stereo[2 * i + 1] + denormalGuard;
        const float yl = xl * b0 + ((lx1 * b1 - ly1 * a1) + (lx2 * b2 - ly2 * a2));
        const float yr = xr * b0 + ((rx1 * b1 - ry1 * a1) + (rx2 * b2 - ry2 * a2));
        lx2 = lx1;
        lx1 = xl;
        ly2 = ly1;
        ly1 = yl;
        rx2 = rx1;
        rx1 = xr;
        ry2 = ry1;
        ry1 = yr;
        stereo[2 * i] = yl;
        stereo[2 * i + 1] = yr;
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
