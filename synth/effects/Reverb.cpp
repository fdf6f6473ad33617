#include "synth/effects/Reverb.h"

#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"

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
    const float r = rateConstants.rateScale;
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

// The eight combs of both sides run in eight lanes, one vector per sample.
// Every comb line is longer than a block, so what a comb reads in a block was
// written before the block began: the lines' slots for the block are copied
// into a sample-major table first, the lanes run over the table, and the
// combs' new values go back to the lines afterwards. The allpasses, whose
// lines can be shorter than a block, then run sample by sample as before.
// Each lane does exactly the scalar operations, a comb that inverts its input
// adding -x where the scalar form takes x away (the same result).
namespace {

typedef float CombVector __attribute__((vector_size(32)));
typedef int32_t CombMask __attribute__((vector_size(32)));

constexpr int32_t combLanes = 8;
constexpr int32_t shortestComb = 1309;
static_assert(maxBlockFrames <= shortestComb, "a block must not reach a comb's own new values");

// A value below the normal range in magnitude (zero included) has its bits,
// sign cleared, below those of FLT_MIN; NaN's bits lie above. Tested on the
// bits, as a vector of integers.
constexpr int32_t smallestNormalBits = 0x00800000;
constexpr int32_t magnitudeBits = 0x7FFFFFFF;

// Lane l is comb l % 4 of side l / 4; its line is line number 6 * side + comb.
constexpr int32_t combLine(int32_t lane) {
    return 6 * (lane / 4) + lane % 4;
}

} // namespace

void Reverb::process(const float* send, float* stereoMix, int32_t n) {
    static_assert(lineStart(lineCount) == lineStorage);
    UnderflowWatch watch;

    float input[maxBlockFrames];
    for (int32_t i = 0; i < n; ++i) input[i] = watch.add(watch.mul(send[i], inputGain), denormalGuard);

    // The combs: gather, run in lanes, scatter back.
    alignas(32) float table[maxBlockFrames * combLanes];
    for (int32_t l = 0; l < combLanes; ++l) {
        const int32_t k = combLine(l);
        const float* line = lines + lineStart(k);
        int32_t p = positions[k];
        for (int32_t i = 0; i < n; ++i) {
            table[combLanes * i + l] = line[p];
            if (++p == lineLengths[k]) p = 0;
        }
    }
    CombVector gain, polarity, c;
    for (int32_t l = 0; l < combLanes; ++l) {
        gain[l] = gains[l % 4];
        polarity[l] = (l & 1) ? -1.0f : 1.0f; // combs 2 and 4 invert
        c[l] = combState[l];
    }
    const CombVector zero = {}, damp = zero + damping;
    const CombMask gainNonZero = gain != zero, dampNonZero = damp != zero;
    CombMask seen = {};
    for (int32_t i = 0; i < n; ++i) {
        CombVector y;
        __builtin_memcpy(&y, table + combLanes * i, sizeof y);
        const CombVector x = polarity * input[i]; // exact: a sign change
        const CombVector gy = gain * y;
        seen |= (((CombMask)gy & magnitudeBits) < smallestNormalBits) & gainNonZero & (y != zero);
        const CombVector fed = gy + x;
        seen |= (fed != zero) & (((CombMask)fed & magnitudeBits) < smallestNormalBits);
        const CombVector diff = fed - c;
        seen |= (diff != zero) & (((CombMask)diff & magnitudeBits) < smallestNormalBits);
        const CombVector step = damp * diff;
        seen |= (((CombMask)step & magnitudeBits) < smallestNormalBits) & dampNonZero & (diff != zero);
        c = c + step;
        seen |= (c != zero) & (((CombMask)c & magnitudeBits) < smallestNormalBits);
        __builtin_memcpy(table + combLanes * i, &c, sizeof c);
    }
    for (int32_t l = 0; l < combLanes; ++l) {
        combState[l] = c[l];
        watch.seen |= seen[l] != 0;
    }
    for (int32_t l = 0; l < combLanes; ++l) {
        const int32_t k = combLine(l);
        float* line = lines + lineStart(k);
        int32_t& p = positions[k];
        for (int32_t i = 0; i < n; ++i) {
            line[p] = table[combLanes * i + l];
            if (++p == lineLengths[k]) p = 0;
        }
    }

    for (int32_t i = 0; i < n; ++i) {
        for (int32_t side = 0; side < 2; ++side) {
            const int32_t first = 6 * side;
            const float* combs = table + combLanes * i + 4 * side;
            float sum = 0.0f;
            for (int32_t k = 0; k < 4; ++k) sum = watch.add(sum, combs[k]);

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
