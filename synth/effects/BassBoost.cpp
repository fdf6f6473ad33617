#include "synth/effects/BassBoost.h"

#include "dsp/Numeric.h"

#include <cmath>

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
    for (int32_t side = 0; side < 2; ++side) {
        float px1 = x1[side], px2 = x2[side], py1 = y1[side], py2 = y2[side];
        for (int32_t i = 0; i < n; ++i) {
            // The guard stays in the signal; the strip's DC filter further on removes it.
            const float x = stereo[2 * i + side] + denormalGuard;
            const float y = x * b0 + ((px1 * b1 - py1 * a1) + (px2 * b2 - py2 * a2));
            px2 = px1;
            px1 = x;
            py2 = py1;
            py1 = y;
            stereo[2 * i + side] = y;
        }
        x1[side] = px1;
        x2[side] = px2;
        y1[side] = py1;
        y2[side] = py2;
    }
}
