#include "synth/effects/Reverb.h"

#include "dsp/Numeric.h"

#include <cfloat>
#include <cmath>

namespace synth {

using namespace dsp;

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
        seen |= (unsigned(magnitude(r) < smallestNormal) & unsigned(magnitude(a) != 0) &
                 unsigned(magnitude(b) != 0)) != 0;
        return r;
    }
    float add(float a, float b) { return checkSum(a + b); }
    float sub(float a, float b) { return checkSum(a - b); }

  private:
    // Tested on the bits: with the sign cleared they lie below FLT_MIN's
    // exactly for the values below the normal range (zero included), are 0
    // exactly for a zero, and lie above every number's for NaN.
    static constexpr uint32_t smallestNormal = 0x00800000u;
    static uint32_t magnitude(float x) { return floatBits(x) & 0x7FFFFFFFu; }
    float checkSum(float r) {
        seen |= magnitude(r) - 1u < smallestNormal - 1u; // a denormal, not zero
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

// The eight combs of both sides run in eight lanes, two vectors per sample.
// Every comb line is longer than a block, so what a comb reads in a block was
// written before the block began: the lines' slots for the block are copied
// into a sample-major table first, the lanes run over the table, and the
// combs' new values go back to the lines afterwards. The allpasses, whose
// lines can be shorter than a block, then run sample by sample as before.
// Each lane does exactly the scalar operations, a comb that inverts its input
// adding -x where the scalar form takes x away (the same result).
namespace {

// One side's four combs per vector, both sides side by side.
typedef float CombVector __attribute__((vector_size(16)));
typedef int32_t CombMask __attribute__((vector_size(16)));

constexpr int32_t combLanes = 8;
constexpr int32_t shortestComb = 1309;
static_assert(maxBlockFrames <= shortestComb, "a block must not reach a comb's own new values");

// The watch's tests on the bits, as integers: a value's bits with the sign
// cleared lie below those of FLT_MIN exactly when it is below the normal
// range in magnitude (zero included), and are 0 exactly for a zero; NaN's
// lie above every number's, as NaN is no zero and not below FLT_MIN.
constexpr int32_t smallestNormalBits = 0x00800000;

inline CombMask magnitudeOf(CombVector v) {
    return (CombMask)v & 0x7FFFFFFF;
}
inline CombMask tinySum(CombMask magnitude) {
    return (magnitude > 0) & (magnitude < smallestNormalBits);
}

// Rows of four into columns of four.
inline void transpose(CombVector& a, CombVector& b, CombVector& c, CombVector& d) {
    const CombVector ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const CombVector ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const CombVector cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const CombVector cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// Copies the block's slots of the four comb lines from `first` on between the
// lines (from their current positions, wrapping) and one side's four lanes of
// the table (sample i at table[combLanes * i]): into the table when Gather,
// back into the lines otherwise. Four samples of all four lines at a time
// where none of them wraps within the four, one at a time elsewhere.
template <bool Gather>
void copyCombs(float* lines, const int32_t* positions, int32_t first, float* table, int32_t n) {
    float* line[4];
    int32_t p[4], length[4];
    for (int32_t k = 0; k < 4; ++k) {
        line[k] = lines + lineStart(first + k);
        p[k] = positions[first + k];
        length[k] = Reverb::lineLengths[first + k];
    }
    for (int32_t i = 0; i < n;) {
        bool four = i + 4 <= n;
        for (int32_t k = 0; k < 4; ++k) four = four && p[k] + 4 <= length[k];
        if (four) {
            CombVector v[4];
            if constexpr (Gather) {
                for (int32_t k = 0; k < 4; ++k) __builtin_memcpy(&v[k], line[k] + p[k], sizeof v[k]);
                transpose(v[0], v[1], v[2], v[3]);
                for (int32_t j = 0; j < 4; ++j)
                    __builtin_memcpy(table + combLanes * (i + j), &v[j], sizeof v[j]);
            } else {
                for (int32_t j = 0; j < 4; ++j)
                    __builtin_memcpy(&v[j], table + combLanes * (i + j), sizeof v[j]);
                transpose(v[0], v[1], v[2], v[3]);
                for (int32_t k = 0; k < 4; ++k) __builtin_memcpy(line[k] + p[k], &v[k], sizeof v[k]);
            }
            for (int32_t k = 0; k < 4; ++k)
                if ((p[k] += 4) == length[k]) p[k] = 0;
            i += 4;
        } else {
            for (int32_t k = 0; k < 4; ++k) {
                if constexpr (Gather)
                    table[combLanes * i + k] = line[k][p[k]];
                else
                    line[k][p[k]] = table[combLanes * i + k];
                if (++p[k] == length[k]) p[k] = 0;
            }
            ++i;
        }
    }
}

} // namespace

void Reverb::process(const float* send, float* stereoMix, int32_t n) {
    static_assert(lineStart(lineCount) == lineStorage);
    UnderflowWatch watch;

    float input[maxBlockFrames];
    for (int32_t i = 0; i < n; ++i) input[i] = watch.add(watch.mul(send[i], inputGain), denormalGuard);

    // The combs: gather, run in lanes, scatter back.
    alignas(32) float table[maxBlockFrames * combLanes];
    for (int32_t side = 0; side < 2; ++side) copyCombs<true>(lines, positions, 6 * side, table + 4 * side, n);
    CombVector gain, polarity, c[2];
    for (int32_t k = 0; k < 4; ++k) {
        gain[k] = gains[k];
        polarity[k] = (k & 1) ? -1.0f : 1.0f; // combs 2 and 4 invert
        c[0][k] = combState[k];
        c[1][k] = combState[4 + k];
    }
    const CombVector damp = CombVector{} + damping;
    const CombMask gainNonZero = magnitudeOf(gain) > 0, dampNonZero = magnitudeOf(damp) > 0;
    CombMask seen = {};
    for (int32_t i = 0; i < n; ++i) {
        const CombVector x = polarity * input[i]; // exact: a sign change
        for (int32_t side = 0; side < 2; ++side) {
            CombVector y;
            __builtin_memcpy(&y, table + combLanes * i + 4 * side, sizeof y);
            const CombVector gy = gain * y;
            seen |= (magnitudeOf(gy) < smallestNormalBits) & gainNonZero & (magnitudeOf(y) > 0);
            const CombVector fed = gy + x;
            seen |= tinySum(magnitudeOf(fed));
            const CombVector diff = fed - c[side];
            const CombMask diffMagnitude = magnitudeOf(diff);
            seen |= tinySum(diffMagnitude);
            const CombVector step = damp * diff;
            seen |= (magnitudeOf(step) < smallestNormalBits) & dampNonZero & (diffMagnitude > 0);
            c[side] = c[side] + step;
            seen |= tinySum(magnitudeOf(c[side]));
            __builtin_memcpy(table + combLanes * i + 4 * side, &c[side], sizeof y);
        }
    }
    for (int32_t k = 0; k < 4; ++k) {
        combState[k] = c[0][k];
        combState[4 + k] = c[1][k];
        watch.seen |= seen[k] != 0;
    }
    for (int32_t side = 0; side < 2; ++side) {
        copyCombs<false>(lines, positions, 6 * side, table + 4 * side, n);
        for (int32_t k = 6 * side; k < 6 * side + 4; ++k) {
            positions[k] += n % lineLengths[k];
            if (positions[k] >= lineLengths[k]) positions[k] -= lineLengths[k];
        }
    }

    // The rest stage by stage over the block, so that no stage waits on the
    // one before it sample by sample: the combs' sum and the allpasses carry
    // nothing from one sample to the next but their lines, and only the low
    // cut is a chain, run for both sides together.
    float signal[2][maxBlockFrames];
    for (int32_t side = 0; side < 2; ++side) {
        float* a = signal[side];
        // Four samples at a time: their rows of the table turned into one
        // vector per comb, added in the same order as one sample's four.
        CombMask sumSeen = {};
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            CombVector v[4];
            for (int32_t j = 0; j < 4; ++j)
                __builtin_memcpy(&v[j], table + combLanes * (i + j) + 4 * side, sizeof v[j]);
            transpose(v[0], v[1], v[2], v[3]);
            CombVector sum = CombVector{};
            for (int32_t k = 0; k < 4; ++k) {
                sum = sum + v[k];
                sumSeen |= tinySum(magnitudeOf(sum));
            }
            __builtin_memcpy(a + i, &sum, sizeof sum);
        }
        for (int32_t l = 0; l < 4; ++l) watch.seen |= sumSeen[l] != 0;
        for (; i < n; ++i) {
            const float* combs = table + combLanes * i + 4 * side;
            float sum = 0.0f;
            for (int32_t k = 0; k < 4; ++k) sum = watch.add(sum, combs[k]);
            a[i] = sum;
        }
        for (int32_t k = 6 * side + 4; k < 6 * side + 6; ++k) {
            float* line = lines + lineStart(k);
            const float g = gains[k - 6 * side];
            // In pieces that end where the line wraps: within one piece every
            // slot is read once and then written, and no sample waits on
            // another, so the piece runs in vector lanes.
            int32_t p = positions[k];
            for (int32_t i = 0; i < n;) {
                const int32_t m = n - i < lineLengths[k] - p ? n - i : lineLengths[k] - p;
                float* z = line + p;
                float* x = a + i;
                const CombVector gv = CombVector{} + g;
                const CombMask gNonZero = magnitudeOf(gv) > 0;
                CombMask seen = {};
                int32_t j = 0;
                for (; j + 4 <= m; j += 4) {
                    CombVector zj, xj;
                    __builtin_memcpy(&zj, z + j, sizeof zj);
                    __builtin_memcpy(&xj, x + j, sizeof xj);
                    const CombVector gz = gv * zj;
                    seen |= (magnitudeOf(gz) < smallestNormalBits) & gNonZero & (magnitudeOf(zj) > 0);
                    const CombVector v = xj + gz;
                    const CombMask vMagnitude = magnitudeOf(v);
                    seen |= tinySum(vMagnitude);
                    __builtin_memcpy(z + j, &v, sizeof v);
                    const CombVector gvv = gv * v;
                    seen |= (magnitudeOf(gvv) < smallestNormalBits) & gNonZero & (vMagnitude > 0);
                    const CombVector y = zj - gvv;
                    seen |= tinySum(magnitudeOf(y));
                    __builtin_memcpy(x + j, &y, sizeof y);
                }
                for (int32_t l = 0; l < 4; ++l) watch.seen |= seen[l] != 0;
                for (; j < m; ++j) {
                    const float zj = z[j];
                    const float v = watch.add(x[j], watch.mul(g, zj));
                    z[j] = v;
                    x[j] = watch.sub(zj, watch.mul(g, v));
                }
                i += m;
                p += m;
                if (p == lineLengths[k]) p = 0;
            }
            positions[k] = p;
        }
    }
    float lowLeft = outState[0], lowRight = outState[1];
    for (int32_t i = 0; i < n; ++i) {
        const float al = signal[0][i], ar = signal[1][i];
        lowLeft = watch.add(lowLeft, watch.mul(lowCut, watch.sub(al, lowLeft)));
        lowRight = watch.add(lowRight, watch.mul(lowCut, watch.sub(ar, lowRight)));
        stereoMix[2 * i] = watch.add(stereoMix[2 * i], watch.sub(al, lowLeft));
        stereoMix[2 * i + 1] = watch.add(stereoMix[2 * i + 1], watch.sub(ar, lowRight));
    }
    outState[0] = lowLeft;
    outState[1] = lowRight;
    if (watch.seen) clearState();
}

} // namespace synth
