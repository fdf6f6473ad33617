#include "synth/effects/Reverb.h"

#include "dsp/Numeric.h"

#include <cfloat>
#include <cmath>

// How an underflow is observed.
//
// The block must end with clearState whenever its arithmetic produced a
// result too small for a normal float. Reading the processor's underflow flag
// would tie the engine to one instruction set and one compiler's scheduling
// (nothing stops it from moving a multiply across the flag read), and the
// flag itself is not the same everywhere: with exceptions masked it is raised
// only for inexact tiny results, and whether "tiny" is judged before or after
// rounding differs between processors. Instead every result the reverb
// computes passes through an UnderflowWatch, which tests the value itself:
// a product is tiny when it lies below FLT_MIN in magnitude although neither
// factor was zero (a denormal, or a non-zero product rounded away to zero);
// a sum is tiny when it is a denormal (a sum can reach zero only by exact
// cancellation, which is no underflow). That is plain float arithmetic and
// comparisons, so Linux and Windows builds clear the tail in the same blocks.
// It is slightly stricter than the masked flag (an exact denormal result also
// counts), which only serves the purpose: no denormal stays in the loops.

namespace {

constexpr float baseGains[6] = {0.96638459f,  0.958186388f, 0.953783929f,
                                0.950933158f, 0.994260073f, 0.998044729f};

struct UnderflowWatch {
    bool seen = false;

    float mul(float a, float b) {
        const float r = a * b;
        seen |= (std::fabs(r) < FLT_MIN) & (a != 0.0f) & (b != 0.0f);
        return r;
    }
    float add(float a, float b) { return checkSum(a + b); }
    float sub(float a, float b) { return checkSum(a - b); }

  private:
    float checkSum(float r) {
        seen |= (r != 0.0f) & (std::fabs(r) < FLT_MIN);
        return r;
    }
};

constexpr int32_t lineStart(int32_t k) {
    int32_t start = 0;
    for (int32_t i = 0; i < k; ++i) start += Reverb::lineLengths[i];
    return start;
}

} // namespace

void Reverb::reset() {
    for (float& g : gains) g = 0.0f;
    inputGain = damping = lowCut = 0.0f;
    clearState();
}

void Reverb::clearState() {
    for (int32_t& p : positions) p = 0;
    for (float& c : combState) c = 0.0f;
    outState[0] = outState[1] = 0.0f;
    for (float& v : lines) v = 0.0f;
}

void Reverb::setParams(const float* s) {
    const float r = rateScale;
    const float t = (s[0] + 1.0f) / 64.0f;
    const float d = t * t * r;
    for (int32_t i = 0; i < 6; ++i) gains[i] = power(baseGains[i], d);
    // The two one-pole coefficients are held at 1 (their value for a byte of
    // 128 at 44,100 Hz): scaled up at low rates they would pass 2 and diverge.
    damping = std::fmin(s[1] / 128.0f * r, 1.0f);
    inputGain = s[3] / 128.0f;
    const float u = s[2] / 128.0f;
    lowCut = std::fmin(u * u * u * u * r, 1.0f);
}

void Reverb::process(const float* send, float* stereoMix, int32_t n) {
    static_assert(lineStart(lineCount) == lineStorage);
    UnderflowWatch watch;
    for (int32_t i = 0; i < n; ++i) {
        const float x = watch.add(watch.mul(send[i], inputGain), denormalGuard);
        for (int32_t side = 0; side < 2; ++side) {
            const int32_t first = 6 * side;
            float* state = combState + 4 * side;

            float sum = 0.0f;
            for (int32_t k = 0; k < 4; ++k) {
                float* line = lines + lineStart(first + k);
                int32_t& p = positions[first + k];
                float& c = state[k];
                const float y = line[p];
                const float fed = (k & 1) ? watch.sub(watch.mul(gains[k], y), x) // combs 2 and 4 invert
                                          : watch.add(watch.mul(gains[k], y), x);
                c = watch.add(c, watch.mul(damping, watch.sub(fed, c)));
                line[p] = c;
                if (++p == lineLengths[first + k]) p = 0;
                sum = watch.add(sum, c);
            }

            float a = sum;
            for (int32_t k = 4; k < 6; ++k) {
                float* line = lines + lineStart(first + k);
                int32_t& p = positions[first + k];
                const float z = line[p];
                const float v = watch.add(a, watch.mul(gains[k], z));
                line[p] = v;
                a = watch.sub(z, watch.mul(gains[k], v));
                if (++p == lineLengths[first + k]) p = 0;
            }

            float& low = outState[side];
            low = watch.add(low, watch.mul(lowCut, watch.sub(a, low)));
            float& out = stereoMix[2 * i + side];
            out = watch.add(out, watch.sub(a, low));
        }
    }
    if (watch.seen) clearState();
}
