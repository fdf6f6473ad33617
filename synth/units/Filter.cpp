#include "synth/units/Filter.h"

#include "dsp/Numeric.h"

#include <cmath>
#include <cstring>

namespace synth {

using namespace dsp;

namespace {

constexpr float maxFilterFreq = 1.0f;
constexpr float ladderLimit = 4.0f;

enum TwoPoleOutput { lowPass = 1, bandPass = 2, highPass = 3, notch = 4, highBandLow = 5 };

// Two passes of the state-variable filter per input sample. The guard is
// added to the input and taken from the low-pass state once per sample so
// that neither state decays into denormal numbers.
template <int Output> void processTwoPole(Filter& f, const float* in, float* out, int32_t n) {
    const float guard = denormalGuard;
    const float freq = f.freq, damp = f.damp;
    const int32_t stride = f.stride;
    float low = f.low, band = f.band;
    for (int32_t i = 0; i < n; ++i) {
        const float x = in[i * stride] + guard;
        low = low + freq * band - guard;
        float high = x - damp * band - low;
        band = band + freq * high;
        low = low + freq * band;
        high = x - damp * band - low;
        band = band + freq * high;
        float y;
        if constexpr (Output == lowPass)
            y = low;
        else if constexpr (Output == bandPass)
            y = band;
        else if constexpr (Output == highPass)
            y = high;
        else if constexpr (Output == notch)
            y = high + low;
        else
            y = high + band + low;
        out[i * stride] = y;
    }
    f.low = low;
    f.band = band;
}

// Two steps of the four-pole cascade per input sample, each on the same
// input. The cubic soft clip of the last stage bounds the resonance loop.
template <bool HighPass> void processFourPole(Filter& f, const float* in, float* out, int32_t n) {
    const float guard = denormalGuard;
    const float k = f.ladderK, p = f.ladderP, fb = f.ladderFb;
    const int32_t stride = f.stride;
    float b0 = f.ladder[0], b1 = f.ladder[1], b2 = f.ladder[2], b3 = f.ladder[3], b4 = f.ladder[4];
    for (int32_t i = 0; i < n; ++i) {
        const float x = in[i * stride];
        for (int step = 0; step < 2; ++step) {
            const float drive = x + guard - fb * b4;
            const float n1 = k * b1 + p * (drive + b0);
            const float n2 = k * b2 + p * (b1 + n1);
            const float n3 = k * b3 + p * (b2 + n2);
            float n4 = k * b4 + p * (b3 + n3);
            // The cubic bends back beyond sqrt(2) and grows without bound past
            // sqrt(6): driven hard (a loud bus, a strong drive), its sign
            // flips from step to step and the loop diverges. Held at
            // +-ladderLimit first, the stage stays within +-6.67.
            n4 = std::fmin(std::fmax(n4, -ladderLimit), ladderLimit);
            n4 = n4 - n4 * n4 * n4 * 0.166666672f - guard;
            b1 = n1;
            b2 = n2;
            b3 = n3;
            b4 = n4;
            b0 = x;
        }
        out[i * stride] = HighPass ? x - b4 : b4;
    }
    f.ladder[0] = b0;
    f.ladder[1] = b1;
    f.ladder[2] = b2;
    f.ladder[3] = b3;
    f.ladder[4] = b4;
}

} // namespace

void Filter::reset() {
    low = 0.0f;
    band = 0.0f;
    for (float& b : ladder) b = 0.0f;
    stride = 1;
}

void Filter::setParams(const float* p, SetUpBatch* batch) {
    const float inputs[4] = {p[0], p[1], p[2], rateScale};
    if (!setUp.changed(inputs)) return;
    mode = roundToInt(p[0]);
    // Below 44,100 Hz the rate scale would carry the coefficient past the
    // stable range; it is held at 1, the largest cutoff at 44,100 Hz, where
    // both structures are stable for every resonance (0 <= damp <= 1).
    const float cutoffInputs[2] = {p[1], rateScale};
    if (cutoffSetUp.changed(cutoffInputs)) {
        const float octaves = 10.0f * (p[1] / 128.0f - 1.0f); // spanPow2(p[1] / 128, 10)
        if (batch) {
            batch->addFilter(this, octaves);
            return;
        }
        finishSetUp(pow2(octaves));
        return;
    }
    setCoefficients();
}

void Filter::finishSetUp(float power) {
    cutoffCoefficient = std::fmin(power * rateScale, maxFilterFreq);
    setCoefficients();
}

void Filter::setCoefficients() {
    const float f = cutoffCoefficient;
    const float resonance = setUp.inputs[2];
    if (mode < 6) {
        damp = 1.0f - resonance / 128.0f;
        freq = f;
    } else {
        // The four-pole coefficients; the two-pole ones stay for a later switch back.
        const float h = f / 4.0f;
        const float q = 1.0f - h;
        ladderP = h + 0.8f * h * q;
        ladderK = 1.0f - 2.0f * ladderP;
        ladderFb = 4.0f * (resonance / 128.0f) * (1.0f + 0.5f * q * (h + 5.6f * (q * q)));
    }
}

void Filter::process(const float* in, float* out, int32_t n) {
    switch (mode & 7) {
    case 0:
        // Bypass only runs on mono buffers, so the copy ignores the stride.
        if (in != out && n > 0) std::memmove(out, in, static_cast<size_t>(n) * sizeof(float));
        break;
    case 1:
        processTwoPole<lowPass>(*this, in, out, n);
        break;
    case 2:
        processTwoPole<bandPass>(*this, in, out, n);
        break;
    case 3:
        processTwoPole<highPass>(*this, in, out, n);
        break;
    case 4:
        processTwoPole<notch>(*this, in, out, n);
        break;
    case 5:
        processTwoPole<highBandLow>(*this, in, out, n);
        break;
    case 6:
        processFourPole<false>(*this, in, out, n);
        break;
    default:
        processFourPole<true>(*this, in, out, n);
        break;
    }
}

} // namespace synth
