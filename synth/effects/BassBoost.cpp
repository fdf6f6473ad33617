#include "synth/effects/BassBoost.h"

#include "dsp/Numeric.h"
#include "synth/units/SidePair.h"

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
    // Both sides advance together as one pair, each lane with exactly its
    // own side's operations.
    Sides s = sides();
    for (int32_t i = 0; i < n; ++i) storeFrame(stereo, i, s.step(loadFrame(stereo, i)));
    keep(s);
}

} // namespace synth
