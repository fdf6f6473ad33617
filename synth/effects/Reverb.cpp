#include "synth/effects/Reverb.h"

#include "synth/units/SimdPath.h"

// The kernel header's own includes come first, outside the unnamed namespace.
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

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

#include "synth/effects/ReverbKernel.h"

constexpr ReverbKernels sse2Kernels = reverbKernels<4>();

constexpr float baseGains[6] = {0.96638459f,  0.958186388f, 0.953783929f,
                                0.950933158f, 0.994260073f, 0.998044729f};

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

// The eight combs of both sides run in eight lanes (one AVX2 vector or two
// SSE2 ones per sample). Every comb line is longer than a block, so what a
// comb reads in a block was written before the block began: the lines' slots
// for the block are copied into a sample-major table first, the lanes run
// over the table, and the combs' new values go back to the lines afterwards,
// where each side's four are summed on the way. The allpasses, whose lines
// can be shorter than a block, then run in pieces that end where a line
// wraps, and the low cut last.
namespace {

// Four lanes for the copies and the sums.
typedef float CombVector __attribute__((vector_size(16)));
typedef int32_t CombMask __attribute__((vector_size(16)));

constexpr int32_t combLanes = 8;
constexpr int32_t shortestComb = 1309;
static_assert(maxBlockFrames <= shortestComb, "a block must not reach a comb's own new values");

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
// back into the lines otherwise, when it also writes each sample's sum of the
// four ((0 + c1) + c2) + c3) + c4 to sum and returns whether one of the sums
// was below the normal range. Four samples of all four lines at a time
// where none of them wraps within the four, one at a time elsewhere.
template <bool Gather>
bool copyCombs(float* lines, const int32_t* positions, int32_t first, float* table, int32_t n, float* sum) {
    float* line[4];
    int32_t p[4], length[4];
    for (int32_t k = 0; k < 4; ++k) {
        line[k] = lines + lineStart(first + k);
        p[k] = positions[first + k];
        length[k] = Reverb::lineLengths[first + k];
    }
    CombMask seen = {};
    UnderflowWatch watch;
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
                CombVector total = CombVector{};
                for (int32_t k = 0; k < 4; ++k) {
                    __builtin_memcpy(line[k] + p[k], &v[k], sizeof v[k]);
                    total = total + v[k];
                    seen |= reverbTinySum<CombMask>(reverbMagnitude<CombMask>(total));
                }
                __builtin_memcpy(sum + i, &total, sizeof total);
            }
            for (int32_t k = 0; k < 4; ++k)
                if ((p[k] += 4) == length[k]) p[k] = 0;
            i += 4;
        } else {
            float total = 0.0f;
            for (int32_t k = 0; k < 4; ++k) {
                if constexpr (Gather) {
                    table[combLanes * i + k] = line[k][p[k]];
                } else {
                    line[k][p[k]] = table[combLanes * i + k];
                    total = watch.add(total, table[combLanes * i + k]);
                }
                if (++p[k] == length[k]) p[k] = 0;
            }
            if constexpr (!Gather) sum[i] = total;
            ++i;
        }
    }
    return watch.seen || reverbAnyLane(seen);
}

} // namespace

void Reverb::process(const float* send, float* stereoMix, int32_t n) {
    static_assert(lineStart(lineCount) == lineStorage);
    const ReverbKernels& kernels = simdPath() == SimdPath::avx2 ? reverbKernelsAvx2() : sse2Kernels;

    alignas(32) float input[maxBlockFrames];
    bool seen = kernels.input(send, inputGain, input, n);

    // The combs: gather, run in lanes, scatter back with the sums.
    alignas(32) float table[maxBlockFrames * combLanes];
    for (int32_t side = 0; side < 2; ++side)
        copyCombs<true>(lines, positions, 6 * side, table + 4 * side, n, nullptr);
    seen |= kernels.combs(input, table, gains, damping, combState, n);
    alignas(32) float signal[2][maxBlockFrames];
    for (int32_t side = 0; side < 2; ++side) {
        seen |= copyCombs<false>(lines, positions, 6 * side, table + 4 * side, n, signal[side]);
        for (int32_t k = 6 * side; k < 6 * side + 4; ++k) {
            positions[k] += n % lineLengths[k];
            if (positions[k] >= lineLengths[k]) positions[k] -= lineLengths[k];
        }
    }

    // The allpasses in pieces that end where the line wraps: within one piece
    // every slot is read once and then written, and no sample waits on
    // another, so the piece runs in vector lanes.
    for (int32_t side = 0; side < 2; ++side) {
        for (int32_t k = 6 * side + 4; k < 6 * side + 6; ++k) {
            float* line = lines + lineStart(k);
            const float g = gains[k - 6 * side];
            int32_t p = positions[k];
            for (int32_t i = 0; i < n;) {
                const int32_t m = n - i < lineLengths[k] - p ? n - i : lineLengths[k] - p;
                seen |= kernels.allpass(line + p, signal[side] + i, m, g);
                i += m;
                p += m;
                if (p == lineLengths[k]) p = 0;
            }
            positions[k] = p;
        }
    }

    // The low cut: its chain alone first (both sides together), then the
    // output and every test in lanes.
    alignas(32) float low[2][maxBlockFrames + 1];
    float lowLeft = outState[0], lowRight = outState[1];
    low[0][0] = lowLeft;
    low[1][0] = lowRight;
    const float cut = lowCut;
    for (int32_t i = 0; i < n; ++i) {
        lowLeft = lowLeft + cut * (signal[0][i] - lowLeft);
        lowRight = lowRight + cut * (signal[1][i] - lowRight);
        low[0][i + 1] = lowLeft;
        low[1][i + 1] = lowRight;
    }
    outState[0] = lowLeft;
    outState[1] = lowRight;
    const float* const a[2] = {signal[0], signal[1]};
    const float* const lows[2] = {low[0], low[1]};
    seen |= kernels.lowCutOut(a, lows, cut, stereoMix, n);
    if (seen) clearState();
}

} // namespace synth
