#include "dsp/FpModeGuard.h"
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "dsp/SeedSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace dsp;

namespace {

struct FloatCase {
    float in;
    float expected;
    float tolerance;
};

TEST(Numeric, FastSinListedValues) {
    const float pi = 3.14159265358979f;
    const FloatCase cases[] = {
        {0.0f, 0.0f, 0.0f},
        {pi / 2, 0.999993f, 2e-6f},
        {-pi / 2, -0.999993f, 2e-6f},
        {-2 * pi, 0.0f, 1e-6f},
        {-3 * pi / 2, 0.999993f, 2e-6f},
        {7 * pi / 4, -0.70710678f, 1e-5f},
        {100.0f, std::sin(100.0f), 1e-5f},
    };
    for (const auto& c : cases) EXPECT_NEAR(fastSin(c.in), c.expected, c.tolerance) << c.in;
    for (float x = -20.0f; x < 20.0f; x += 0.01f) ASSERT_NEAR(fastSin(x), std::sin(x), 1e-5f) << x;
}

// fastSin as the formula states it: the exact remainder, one period added to
// a negative one, then the quarter-wave fold onto the polynomial.
float referenceSin(float x) {
    const float period = twoPi;
    float t = std::fmod(x, period);
    if (t < 0.0f) t += period;
    if (t > 4.71238899230957f) return sinPolynomial(t - period);
    if (t <= 1.5707963705062866f) return sinPolynomial(t);
    return -1.0f * sinPolynomial(t - 3.14159265358979323846f);
}

// The angle reduction must be the exact remainder, the C library's fmodf, for
// every angle, and fastSin must follow the formula to the last bit: a sample
// that differs in its last bit changes a render.
TEST(Numeric, PeriodRemainderAndFastSinAreExact) {
    const float period = twoPi;
    std::vector<float> angles = {0.0f,
                                 -0.0f,
                                 1e-38f,
                                 -1e-38f,
                                 1e-45f,
                                 -1e-45f,
                                 period,
                                 -period,
                                 std::nextafter(period, 0.0f),
                                 std::nextafter(period, 10.0f),
                                 3.0f * period,
                                 -5.0f * period,
                                 0.5f * period,
                                 -0.5f * period,
                                 0x1p29f - 64.0f,
                                 -(0x1p29f - 64.0f),
                                 0x1p29f,
                                 -0x1p30f,
                                 1e30f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
    // Neighbours of many multiples and half multiples of the period, where a
    // rounded quotient is most likely to pick the wrong multiple.
    for (int k = -2000; k <= 2000; k += 7) {
        float m = static_cast<float>(k) * period;
        float h = (static_cast<float>(k) + 0.5f) * period;
        for (int step = 0; step < 3; ++step) {
            angles.insert(angles.end(), {m, h});
            m = std::nextafter(m, 1e9f);
            h = std::nextafter(h, -1e9f);
        }
    }
    // A spread of magnitudes from tiny to 2^31, both signs.
    uint32_t seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float magnitude =
            std::ldexp(static_cast<float>(seed >> 9) * 0x1p-23f, static_cast<int>(seed % 56) - 24);
        angles.push_back((seed & 0x100) ? -magnitude : magnitude);
    }
    uint32_t a, b;
    for (float x : angles) {
        const float expected = std::fmod(x, period);
        const float got = std::fabs(x) < 0x1p29f ? periodRemainder(x) : periodRemainderSlow(x);
        std::memcpy(&a, &got, 4);
        std::memcpy(&b, &expected, 4);
        if (std::isnan(expected))
            ASSERT_TRUE(std::isnan(got)) << x;
        else
            ASSERT_EQ(a, b) << "x = " << x << ": " << got << " vs " << expected;
        const float sine = fastSin(x), referenceSine = referenceSin(x);
        std::memcpy(&a, &sine, 4);
        std::memcpy(&b, &referenceSine, 4);
        if (std::isnan(referenceSine))
            ASSERT_TRUE(std::isnan(sine)) << x;
        else
            ASSERT_EQ(a, b) << "fastSin(" << x << "): " << sine << " vs " << referenceSine;
    }
    // The fold's edges themselves.
    for (float t : {4.71238899230957f, 1.5707963705062866f, 3.14159265358979323846f}) {
        for (float x : {std::nextafter(t, 0.0f), t, std::nextafter(t, 10.0f)}) {
            const float sine = fastSin(x), referenceSine = referenceSin(x);
            std::memcpy(&a, &sine, 4);
            std::memcpy(&b, &referenceSine, 4);
            EXPECT_EQ(a, b) << "fastSin(" << x << ")";
        }
    }
}

TEST(Numeric, FastAtanListedValues) {
    const FloatCase cases[] = {
        {1.0f, 0.78539f, 2e-5f},  {0.5f, 0.46365f, 2e-5f},  {3.0f, 1.2490f, 1e-4f},
        {100.0f, 1.5608f, 1e-4f}, {-3.0f, -1.2490f, 1e-4f}, {0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(fastAtan(c.in), c.expected, c.tolerance) << c.in;
    EXPECT_EQ(fastAtan(0.0f), 0.0f);
    EXPECT_NEAR(fastAtan(1e30f), 1.5707963f, 1e-6f);
    for (float y = -50.0f; y < 50.0f; y += 0.01f) ASSERT_NEAR(fastAtan(y), std::atan(y), 2e-5f) << y;
}

// The two rational pieces as written, in double and rounded once: the
// branch-free fastAtan must give exactly these bits, on both sides of 1 and
// at the edges.
float referenceAtan(float y) {
    const double a = std::fabs(static_cast<double>(y));
    const double s = std::signbit(y) && y != 0.0f ? -1.0 : 1.0;
    const double v = a * a;
    double r;
    if (a < 1.0)
        r = a * (1.0 + 0.43157974 * v) / (1.0 + 0.76443945 * v + 0.05831938 * (v * v));
    else
        r = 1.5707963267948966 + a * (-0.431597974 - v) / (0.05831938 + 0.76443945 * v + v * v);
    return static_cast<float>(s * r);
}

TEST(Numeric, FastAtanGivesTheWrittenPiecesBitForBit) {
    std::vector<float> inputs = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 std::nextafter(1.0f, 0.0f),
                                 std::nextafter(1.0f, 2.0f),
                                 -std::nextafter(1.0f, 0.0f),
                                 1e-30f,
                                 1e30f,
                                 -1e30f,
                                 3.4e38f};
    uint32_t state = 12345u;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        // Magnitudes from 2^-20 to 2^20, either sign: both pieces, densely near 1.
        const float e = static_cast<float>(state >> 8) / 16777216.0f * 40.0f - 20.0f;
        inputs.push_back(((state & 1u) ? -1.0f : 1.0f) * std::exp2(e));
    }
    for (float y : inputs) {
        const float got = fastAtan(y), expected = referenceAtan(y);
        uint32_t a, b;
        std::memcpy(&a, &got, 4);
        std::memcpy(&b, &expected, 4);
        ASSERT_EQ(a, b) << "fastAtan(" << y << "): " << got << " vs " << expected;
    }
    EXPECT_TRUE(std::isnan(fastAtan(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(fastAtan(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Numeric, PowersOfTwo) {
    EXPECT_EQ(spanPow2(1.0f, 10.0f), 1.0f);
    EXPECT_EQ(spanPow2(0.0f, 10.0f), 1.0f / 1024.0f);
    EXPECT_EQ(spanPow2(0.5f, 11.0f), static_cast<float>(std::exp2(-5.5)));
    EXPECT_EQ(power(2.0f, 0.5f), static_cast<float>(std::sqrt(2.0)));
    // pow2 is correctly rounded from an accurate double over the engine's range.
    for (float x = -30.0f; x <= 30.0f; x += 0.0137f)
        ASSERT_EQ(pow2(x), static_cast<float>(std::exp2(static_cast<double>(x)))) << x;
    for (int k = -30; k <= 30; ++k) EXPECT_EQ(pow2(static_cast<float>(k)), std::ldexp(1.0f, k));
}

// 2^x over the whole double range: whole x gives the power exactly, from the
// largest down through the subnormals to the smallest; between them the
// value is accurate, also where the results leave the normal numbers.
TEST(Numeric, PowersOfTwoOverTheWholeExponentRange) {
    for (int k = -1074; k <= 1023; ++k) ASSERT_EQ(exactExp2(k), std::ldexp(1.0, k)) << k;
    for (double x = -1060.0; x < 1023.0; x += 0.3711) {
        const double expected = std::exp2(x);
        ASSERT_NEAR(exactExp2(x), expected, expected * 1e-15 + 0x1p-1074) << x;
    }
    EXPECT_EQ(exactExp2(1023.0001), HUGE_VAL);
    EXPECT_EQ(exactExp2(-1074.5), 0.0);
    EXPECT_EQ(pow2(127.0f), 0x1p127f);
    EXPECT_EQ(pow2(-149.0f), 0x1p-149f);
}

// pow2 takes a shorter way than exactExp2 but must give its float for every
// argument: float bit patterns spread over every binade of both signs (about
// one in 65,000 lands near a midpoint between two floats, where the short
// way hands over), the limits of the short way and beyond them.
TEST(Numeric, Pow2IsTheFloatOfTheAccuratePower) {
    FpModeGuard guard;
    auto accurate = [](float x) { return static_cast<float>(exactExp2(static_cast<double>(x))); };
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 997) {
        const float x = floatFromBits(static_cast<uint32_t>(bits));
        if (std::isnan(x)) continue;
        ASSERT_EQ(floatBits(pow2(x)), floatBits(accurate(x))) << std::hexfloat << x;
    }
    for (float x : {-126.0f, std::nextafter(-126.0f, 0.0f), std::nextafter(-126.0f, -200.0f), 127.0f,
                    std::nextafter(127.0f, 200.0f), 127.99f, 128.0f, -149.0f, -150.0f, 0x1p-30f, -0x1p-30f,
                    0.0f, -0.0f, INFINITY, -INFINITY, 1.0f / 256.0f, -1.0f / 512.0f, 1.0f / 512.0f})
        EXPECT_EQ(floatBits(pow2(x)), floatBits(accurate(x))) << std::hexfloat << x;
    EXPECT_TRUE(std::isnan(pow2(NAN)));
}

// pow2Many, which runs many arguments side by side, gives the same floats:
// the sweep of bit patterns above in runs of 37 (NaN among them, which stays
// NaN), then the edges in one run.
TEST(Numeric, Pow2ManyIsTheFloatOfTheAccuratePowerForEachArgument) {
    FpModeGuard guard;
    auto accurate = [](float x) { return static_cast<float>(exactExp2(static_cast<double>(x))); };
    std::vector<float> x, out;
    auto check = [&] {
        out.assign(x.size(), 0.0f);
        pow2Many(x.data(), out.data(), static_cast<int32_t>(x.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            if (std::isnan(x[i]))
                ASSERT_TRUE(std::isnan(out[i])) << i;
            else
                ASSERT_EQ(floatBits(out[i]), floatBits(accurate(x[i]))) << std::hexfloat << x[i];
        }
        x.clear();
    };
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 1999) {
        x.push_back(floatFromBits(static_cast<uint32_t>(bits)));
        if (x.size() == 37) check();
    }
    check();
    x = {-126.0f,       std::nextafter(-126.0f, -200.0f),
         127.0f,        std::nextafter(127.0f, 200.0f),
         -150.0f,       0x1p-149f,
         -0x1p-149f,    0.0f,
         -0.0f,         INFINITY,
         -INFINITY,     NAN,
         1e30f,         -1e30f,
         -1.0f / 512.0f};
    check();
    out.assign(1, 5.0f);
    pow2Many(nullptr, out.data(), 0);
    EXPECT_EQ(out[0], 5.0f); // no argument, nothing written
}

// The same for every float argument in [-126, 127], where pow2 takes its
// shorter way (about 2.2 billion; run on demand with
// --gtest_also_run_disabled_tests).
TEST(Numeric, DISABLED_Pow2IsTheFloatOfTheAccuratePowerForEveryArgument) {
    FpModeGuard guard;
    uint64_t mismatches = 0;
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; ++bits) {
        const float x = floatFromBits(static_cast<uint32_t>(bits));
        if (!(x >= -126.0f && x <= 127.0f)) continue;
        const float expected = static_cast<float>(exactExp2(static_cast<double>(x)));
        if (floatBits(pow2(x)) != floatBits(expected) && ++mismatches <= 10)
            ADD_FAILURE() << std::hexfloat << x << ": " << pow2(x) << ", accurate " << expected;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Numeric, PhaseConversionsAndRandom) {
    EXPECT_EQ(unitFromPhase(0x80000000u), 0.5f);
    EXPECT_EQ(unitFromPhase(0xFFFFFFFFu), 1.0f - 0x1p-23f);
    EXPECT_EQ(unitToPhase(0.25f), 0x40000000u);
    EXPECT_EQ(unitToPhase(1.0f), 0u);
    EXPECT_EQ(unitToPhase(0.5f), 0x80000000u);
    EXPECT_EQ(lcgNext(0), 0x3619636Bu);
    EXPECT_EQ(bipolarFromSeed(0), -1.0f);
    EXPECT_EQ(bipolarFromSeed(0xFFFFFFFFu), 1.0f - 0x1p-22f);
}

TEST(Numeric, RoundingIsNearestEvenAndSaturatesToMinInt) {
    FpModeGuard guard;
    const struct {
        float in;
        int32_t out;
    } cases[] = {
        {2.5f, 2},
        {3.5f, 4},
        {-2.5f, -2},
        {0.5f, 0},
        {1.5f, 2},
        {-0.49f, 0},
        {127.5f, 128},
        {2147483648.0f, INT32_MIN},
        {-2147483648.0f, INT32_MIN},
        {1e20f, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
        {-1e20f, INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(roundToInt(c.in), c.out) << c.in;
}

TEST(Numeric, ExactFunctionsMatchTheLibrary) {
    for (double x = -10.0; x < 10.0; x += 0.01234) {
        ASSERT_NEAR(exactSin(x), std::sin(x), 1e-15) << x;
        ASSERT_NEAR(exactCos(x), std::cos(x), 1e-15) << x;
        ASSERT_NEAR(exactAtan(x), std::atan(x), 1e-15) << x;
        ASSERT_NEAR(exactExp(x) / std::exp(x), 1.0, 1e-15) << x;
        ASSERT_NEAR(exactExp2(x) / std::exp2(x), 1.0, 1e-15) << x;
    }
    for (double x = 1e-6; x < 1e6; x *= 1.37) ASSERT_NEAR(exactLog2(x), std::log2(x), 4e-15) << x;
    EXPECT_EQ(exactLog2(8.0), 3.0);
}

TEST(Numeric, GuardRestoresTheCallersRoundingMode) {
#ifdef SONG_HAVE_SSE
    const uint32_t before = _mm_getcsr();
    _mm_setcsr((before & ~0x6000u) | 0x6000u); // truncate
    {
        FpModeGuard guard;
        EXPECT_EQ(roundToInt(2.7f), 3);
    }
    EXPECT_EQ(_mm_getcsr() & 0x6000u, 0x6000u);
    EXPECT_EQ(roundToInt(2.7f), 2);
    _mm_setcsr(before);
#else
    GTEST_SKIP() << "no SSE control register";
#endif
}

TEST(RateConstants, BlockLengthsAndKeyStep) {
    const struct {
        int32_t rate;
        int32_t block;
    } cases[] = {{44100, 128}, {48000, 140}, {96000, 279}, {8000, 24}};
    for (const auto& c : cases) EXPECT_EQ(RateConstants::forRate(c.rate).blockLength, c.block) << c.rate;
    const RateConstants r = RateConstants::forRate(44100);
    EXPECT_EQ(roundToInt(r.referenceStep), 12740060);
    EXPECT_EQ(r.rateScale, 1.0f);
    EXPECT_EQ(r.blockReciprocal, 1.0f / 128.0f);
    EXPECT_NEAR(r.dcCoefficient, 0.99714f, 1e-5f);
}

TEST(SeedSource, FixedSequenceRepeats) {
    useFixedSeeds(42);
    const uint32_t a = nextLfoSeed(), b = nextLfoSeed();
    useFixedSeeds(42);
    EXPECT_EQ(nextLfoSeed(), a);
    EXPECT_EQ(nextLfoSeed(), b);
    EXPECT_NE(a, b);
    useCycleCounterSeeds();
}

} // namespace
