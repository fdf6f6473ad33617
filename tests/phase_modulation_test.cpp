// The phase-modulation loop on every vector path must give, bit for bit
// (zero signs included), the scalar formula
//   y = gain * fastSin(twoPi * (2 * buffer + 1 + unitFromPhase(phase)))
// (and buffer * y with ring on): at angles on and beside the wrap points of
// the sine's period, across the ranges where the loop changes its remainder
// steps, and for angles no remainder reaches (infinities, NaN).
#include "dsp/FpModeGuard.h"
#include "dsp/Numeric.h"
#include "synth/units/PhaseModulation.h"
#include "synth/units/SimdPath.h"
#include "tests/SimdPathTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <string>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {
#include "synth/units/PhaseModulationKernel.h"

uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The buffer value whose angle, at phase 0, is twoPi * k.
float modulatorFor(float k) {
    return (k - 1.0f) * 0.5f;
}

class PhaseModulationTest : public SimdPathTest {
  protected:
    // Renders `in` from `phase` by `step` on the path under test and compares
    // every sample with the formula, and the phase after the block.
    void expectFormula(const std::vector<float>& in, uint32_t phase, uint32_t step, float gain, bool ringOn,
                       const char* what) {
        std::vector<float> out = in;
        const uint32_t end =
            renderPhaseModulation(out.data(), static_cast<int32_t>(out.size()), phase, step, gain, ringOn);
        expectUpperHalvesClear(what);
        EXPECT_EQ(end, phase + static_cast<uint32_t>(in.size()) * step) << what;
        uint32_t p = phase;
        for (size_t i = 0; i < in.size(); ++i, p += step) {
            const float y = gain * fastSin(twoPi * (2.0f * in[i] + 1.0f + unitFromPhase(p)));
            const float expected = ringOn ? in[i] * y : y;
            ASSERT_EQ(bitsOf(out[i]), bitsOf(expected))
                << what << ": sample " << i << " of buffer value " << in[i] << " (" << std::hexfloat << in[i]
                << ") gives " << out[i] << ", the formula " << expected;
        }
    }

    FpModeGuard guard;
};

// Angles k * twoPi for whole k (a remainder of exactly zero where the product
// is exact, with the angle's sign), the floats on either side of them, and
// the half periods between, where the nearest whole number of periods flips.
TEST_P(PhaseModulationTest, WrapPointsMatchTheFormula) {
    std::vector<float> in;
    const float ks[] = {0.0f,    1.0f,    2.0f,    3.0f,    4.0f, 7.0f, 8.0f, 64.0f,  1000.0f,
                        1024.0f, 2047.0f, 2048.0f, 2600.0f, 0.5f, 1.5f, 2.5f, 100.5f, 2607.5f};
    for (float k : ks) {
        for (float sign : {1.0f, -1.0f}) {
            const float b = modulatorFor(sign * k);
            float below = b, above = b;
            for (int step = 0; step < 4; ++step) {
                in.push_back(below);
                in.push_back(above);
                below = std::nextafter(below, -INFINITY);
                above = std::nextafter(above, INFINITY);
            }
        }
    }
    // The angles just inside and beyond 2^14 and 2^29 in magnitude, where the
    // remainder changes its steps.
    for (float limit : {0x1p14f, 0x1p29f}) {
        for (float sign : {1.0f, -1.0f}) {
            float b = modulatorFor(sign * limit / twoPi);
            for (int step = 0; step < 4; ++step) b = std::nextafter(b, 0.0f);
            for (int step = 0; step < 8; ++step) {
                in.push_back(b);
                b = std::nextafter(b, sign * INFINITY);
            }
        }
    }
    for (bool ringOn : {false, true}) {
        expectFormula(in, 0, 0, 0.75f, ringOn, "at phase 0");
        // Moving phases shift the angles by fractions of a period.
        expectFormula(in, 0xFFFFF000u, 0x01234567u, -1.0f, ringOn, "with a moving phase");
    }
}

// Vectors that mix ordinary lanes with one the fast steps cannot take: every
// lane must still match, whichever steps the vector is handed to.
TEST_P(PhaseModulationTest, MixedRangesAndNonFiniteAnglesMatchTheFormula) {
    const float odd[] = {3000.0f,
                         -3000.0f,
                         1.0e7f,
                         -1.0e7f,
                         3.0e8f,
                         -3.0e8f,
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (float value : odd) {
        for (int lane = 0; lane < 8; ++lane) {
            std::vector<float> in(19);
            for (size_t i = 0; i < in.size(); ++i) in[i] = 0.37f * static_cast<float>(i) - 3.0f;
            in[static_cast<size_t>(lane)] = value;
            in[static_cast<size_t>(lane + 8)] = value;
            std::vector<float> out = in;
            renderPhaseModulation(out.data(), static_cast<int32_t>(out.size()), 0x80000000u, 0x00F00000u,
                                  0.5f, false);
            uint32_t p = 0x80000000u;
            for (size_t i = 0; i < in.size(); ++i, p += 0x00F00000u) {
                const float expected = 0.5f * fastSin(twoPi * (2.0f * in[i] + 1.0f + unitFromPhase(p)));
                ASSERT_EQ(bitsOf(out[i]), bitsOf(expected))
                    << "odd value " << value << " in lane " << lane << ", sample " << i;
            }
        }
    }
}

// Block lengths around the vector widths and the loop's stretches (128
// samples in two passes, two vectors at a time), with one vector's worth of
// angles beyond the fast remainder's range placed at the start, in the middle
// and in the last whole vector, so that a far vector falls beside near ones,
// in a pair or alone, in the first stretch or a later one.
TEST_P(PhaseModulationTest, StretchesAndLeftoversMatchTheFormula) {
    const int32_t lengths[] = {1, 7, 8, 9, 12, 16, 20, 24, 127, 128, 129, 136, 140, 255, 256, 280};
    for (int32_t n : lengths)
        for (int32_t farAt : {-1, 0, 1, 2, 3}) {
            std::vector<float> in(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) in[i] = 0.83f * std::sin(0.11f * static_cast<float>(i)) - 0.2f;
            if (farAt >= 0) {
                // Start of the block, the middle, the last whole vectors of 4 and 8.
                const int32_t starts[] = {0, n / 2, n / 4 * 4 - 4, n / 8 * 8 - 8};
                const int32_t first = starts[farAt] < 0 ? 0 : starts[farAt];
                for (int32_t i = first; i < first + 8 && i < n; ++i) in[i] = 3.0e4f * (i % 2 ? 1.0f : -1.0f);
            }
            const std::string what =
                (::testing::Message() << "n " << n << ", far values at " << farAt).GetString();
            for (bool ringOn : {false, true})
                expectFormula(in, 0xFFFFFF00u - 37u * static_cast<uint32_t>(n), 0x02468ACEu, 0.6f, ringOn,
                              what.c_str());
        }
}

// Modulation from gentle to far beyond audio (the buffer spanning +-2^30),
// over a sweep of pseudo-random values and phases.
TEST_P(PhaseModulationTest, SweepsOfModulationDepthMatchTheFormula) {
    uint32_t s = 12345u;
    for (float depth : {0.01f, 1.0f, 4.0f, 100.0f, 1300.0f, 4.0e4f, 1.0e9f}) {
        std::vector<float> in(4099);
        for (float& x : in) {
            s = lcgNext(s);
            x = depth * bipolarFromSeed(s);
        }
        expectFormula(in, s, 0x0FEDCBA9u, 0.9f, false, "sweep");
        expectFormula(in, s, 0x0FEDCBA9u, 0.9f, true, "sweep with ring");
    }
}

// The loop's single-precision remainder against fastSin's own (the double
// steps, then a negative remainder moved by a period), for angles spread over
// every binade below 2^14 and for every float within 64 units in the last
// place of each multiple of half a period there, both signs.
TEST(PhaseModulationRemainder, EqualsFastSinsRemainderBelow2To14) {
    using F = PmVectors<4>::F;
    std::vector<float> angles;
    for (uint32_t bits = 0; bits < 0x46800000u; bits += 251) angles.push_back(floatFromBits(bits));
    for (int32_t k = 1; static_cast<float>(k) * 3.14159274f < 0x1p14f; ++k) {
        float below = static_cast<float>(k) * 3.14159274f, above = below;
        for (int32_t step = 0; step < 64; ++step) {
            angles.push_back(below);
            angles.push_back(above);
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, INFINITY);
        }
    }
    angles.push_back(0x1p14f - 0x1p-10f); // the largest below the limit
    const size_t count = angles.size();
    for (size_t i = 0; i < count; ++i) angles.push_back(-angles[i]);
    while (angles.size() % 4 != 0) angles.push_back(1.0f);

    for (size_t i = 0; i < angles.size(); i += 4) {
        F x;
        std::memcpy(&x, &angles[i], sizeof x);
        const F t = smallAngleRemainder<4>(x);
        for (int l = 0; l < 4; ++l) {
            const float r = periodRemainder(x[l]);
            const float expected = r < 0.0f ? r + twoPi : r;
            ASSERT_EQ(bitsOf(t[l]), bitsOf(expected))
                << std::hexfloat << "angle " << x[l] << ": " << t[l] << ", fastSin's " << expected;
        }
    }
}

// The same for every float below 2^14 in magnitude (about 2.4 billion; run
// on demand with --gtest_also_run_disabled_tests).
TEST(PhaseModulationRemainder, DISABLED_EqualsFastSinsRemainderForEveryAngleBelow2To14) {
    using F = PmVectors<4>::F;
    uint64_t mismatches = 0;
    for (uint32_t sign = 0; sign < 2; ++sign) {
        for (uint32_t bits = 0; bits < 0x46800000u; bits += 4) {
            F x;
            for (uint32_t l = 0; l < 4; ++l) x[l] = floatFromBits((bits + l) | sign << 31);
            const F t = smallAngleRemainder<4>(x);
            for (int l = 0; l < 4; ++l) {
                const float r = periodRemainder(x[l]);
                const float expected = r < 0.0f ? r + twoPi : r;
                if (bitsOf(t[l]) != bitsOf(expected) && ++mismatches <= 10)
                    ADD_FAILURE() << std::hexfloat << "angle " << x[l] << ": " << t[l] << ", fastSin's "
                                  << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_ON_EVERY_SIMD_PATH(PhaseModulationTest);

} // namespace
