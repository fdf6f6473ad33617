#include "dsp/FpModeGuard.h"
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/Filter.h"
#include "synth/units/SetUpBatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

constexpr int32_t block = 128;
constexpr float guardValue = 0x1p-18f;

class FilterTest : public ::testing::Test {
  protected:
    static Filter make(float mode, float cutoff, float resonance, int32_t rate = 44100) {
        Filter f{};
        f.setRate(RateConstants::forRate(rate));
        f.reset();
        const float p[3] = {mode, cutoff, resonance};
        f.setParams(p);
        return f;
    }

    // Runs `blocks` blocks of signal(i) through f in place; returns the last block.
    template <typename Signal> static std::vector<float> run(Filter& f, int blocks, Signal signal) {
        std::vector<float> buf(block);
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < block; ++i) buf[i] = signal(b * block + i);
            f.process(buf.data(), buf.data(), block);
        }
        return buf;
    }

    static float peak(const std::vector<float>& v) {
        float m = 0.0f;
        for (float x : v) m = std::max(m, std::fabs(x));
        return m;
    }

    FpModeGuard guard;
};

TEST_F(FilterTest, BypassCopiesOnlyBetweenDistinctBuffers) {
    Filter f = make(0, 64, 64);
    float in[block], out[block];
    for (int i = 0; i < block; ++i) in[i] = 0.001f * i - 0.05f, out[i] = 7.0f;
    f.process(in, out, block);
    for (int i = 0; i < block; ++i) ASSERT_EQ(out[i], in[i]);
    f.process(in, in, block);
    for (int i = 0; i < block; ++i) ASSERT_EQ(in[i], 0.001f * i - 0.05f);
    EXPECT_EQ(f.low, 0.0f);
    EXPECT_EQ(f.band, 0.0f);
}

// Steady-state level of a small DC input and of a small alternating input
// (half the sample rate), per mode, at a middle cutoff without resonance.
TEST_F(FilterTest, ResponsesOfEachMode) {
    const float level = 0.05f;
    const struct {
        float mode;
        bool passesDc, passesTop;
    } cases[] = {
        {1, true, false},  // low-pass
        {2, false, false}, // band-pass
        {3, false, true},  // high-pass
        {4, true, true},   // notch
        {5, true, true},   // high + band + low
        {6, true, false},  // four-pole low-pass
        {7, false, true},  // four-pole high-pass
    };
    for (const auto& c : cases) {
        Filter dc = make(c.mode, 64, 0);
        const float dcOut = peak(run(dc, 100, [&](int) { return level; }));
        Filter top = make(c.mode, 64, 0);
        const float topOut = peak(run(top, 100, [&](int i) { return i % 2 ? level : -level; }));
        EXPECT_NEAR(dcOut, c.passesDc ? level : 0.0f, 0.1f * level) << "DC, mode " << c.mode;
        EXPECT_NEAR(topOut, c.passesTop ? level : 0.0f, 0.1f * level) << "top, mode " << c.mode;
    }
}

TEST_F(FilterTest, TwoPoleEdgeSettings) {
    // Top cutoff, no resonance: a constant settles to itself plus the guard.
    Filter low = make(1, 128, 0);
    EXPECT_EQ(low.freq, 1.0f);
    const std::vector<float> settled = run(low, 10, [](int) { return 0.25f; });
    EXPECT_NEAR(settled.back(), 0.25f + guardValue, 1e-7f);
    // Mode 5 without resonance is the input plus the guard, up to the last
    // band step (freq times the high-pass), which is tiny at the lowest cutoff.
    Filter all = make(5, 0, 0);
    auto signal = [](int i) { return 0.5f * std::sin(0.05f * i) + 0.2f * std::sin(0.71f * i); };
    const std::vector<float> out = run(all, 3, signal);
    for (int i = 0; i < block; ++i) ASSERT_NEAR(out[i], signal(2 * block + i) + guardValue, 1e-3f) << i;
}

TEST_F(FilterTest, FourPoleSoftClipBendsLargeLevels) {
    // Small constants pass the low-pass and cancel in the high-pass.
    Filter low = make(6, 128, 0), high = make(7, 128, 0);
    EXPECT_NEAR(run(low, 200, [](int) { return 0.01f; }).back(), 0.01f, 1e-5f);
    EXPECT_NEAR(run(high, 200, [](int) { return 0.01f; }).back(), 0.0f, 1e-5f);
    // The clip at every step bends the low-pass path: the high-pass remainder
    // grows with the level and is larger at low cutoffs.
    auto remainder = [&](float cutoff, float level) {
        Filter f = make(7, cutoff, 0);
        return run(f, 400, [&](int) { return level; }).back();
    };
    EXPECT_GT(remainder(128, 0.5f), 10.0f * remainder(128, 0.01f));
    EXPECT_GT(remainder(20, 0.5f), remainder(64, 0.5f));
    EXPECT_GT(remainder(64, 0.5f), remainder(128, 0.5f));
    Filter big = make(6, 128, 0);
    EXPECT_LT(run(big, 400, [](int) { return 1.0f; }).back(), 0.9f);
    // Full resonance with a loud square stays bounded. Driven far beyond
    // full scale the last stage is held at +-4 before its cubic, so it never
    // leaves 4 - 4^3/6 = -6.67 .. 6.67 (unheld, the cubic folds over and the
    // loop runs away to NaN).
    const struct {
        float level, bound;
    } squares[] = {{0.5f, 1.0f}, {2.0f, 1.0f}, {20.0f, 6.67f}, {1e4f, 6.67f}};
    for (const auto& c : squares) {
        Filter loud = make(6, 64, 128);
        float top = 0.0f;
        for (int b = 0; b < 100; ++b) {
            const std::vector<float> out =
                run(loud, 1, [&](int i) { return (i / 50) % 2 ? c.level : -c.level; });
            for (float v : out) ASSERT_TRUE(std::isfinite(v)) << c.level;
            top = std::max(top, peak(out));
        }
        EXPECT_LT(top, c.bound) << c.level;
        EXPECT_GT(top, 0.1f) << c.level;
    }
}

// At low rates the rate scale would carry the coefficient far past 1 (5.5 at
// 8000 Hz for the top cutoff); it is held at 1, where both structures are
// stable at full resonance.
TEST_F(FilterTest, LowRatesHoldTheCutoffCoefficientAtOne) {
    for (float mode : {1.0f, 3.0f, 6.0f}) {
        Filter f = make(mode, 127, 127, 8000);
        if (mode < 6) {
            EXPECT_EQ(f.freq, 1.0f);
        }
        float top = 0.0f;
        for (int b = 0; b < 200; ++b) {
            const std::vector<float> out = run(f, 1, [&](int i) { return (i * 7919 % 13) / 6.0f - 1.0f; });
            for (float v : out) ASSERT_TRUE(std::isfinite(v)) << mode;
            top = std::max(top, peak(out));
        }
        EXPECT_LT(top, 1e4f) << mode;
    }
}

TEST_F(FilterTest, FamiliesKeepTheirOwnCoefficientsAndStates) {
    Filter f = make(1, 64, 32);
    const float freq = f.freq, damp = f.damp;
    run(f, 2, [](int i) { return 0.1f * std::sin(0.1f * i); });
    const float low = f.low, band = f.band;
    const float ladderFour[3] = {6, 10, 120};
    f.setParams(ladderFour);
    EXPECT_EQ(f.freq, freq);
    EXPECT_EQ(f.damp, damp);
    run(f, 2, [](int i) { return 0.1f * std::sin(0.1f * i); });
    EXPECT_EQ(f.low, low);
    EXPECT_EQ(f.band, band);
    EXPECT_NE(f.ladder[4], 0.0f);
    // Back to the two-pole family without a new set: the old coefficients apply.
    f.mode = 1;
    Filter reference = make(1, 64, 32);
    reference.low = low;
    reference.band = band;
    const std::vector<float> a = run(f, 1, [](int i) { return 0.01f * i; });
    const std::vector<float> b = run(reference, 1, [](int i) { return 0.01f * i; });
    EXPECT_EQ(a, b);
}

// A set-up that moves one input at a time (the resonance alone, the mode
// alone, the cutoff, the rate) leaves every coefficient as the written
// formulas give it for the current inputs, though the cutoff's power of two
// is remembered between set-ups; also through a batch that runs after each.
TEST_F(FilterTest, SetUpsOfOneInputAtATimeFollowTheFormulas) {
    for (bool batched : {false, true}) {
        struct Case {
            float mode, cutoff, resonance;
            int32_t rate;
        };
        const Case cases[] = {
            {1, 64, 32, 44100}, {1, 64, 100, 44100}, {6, 64, 100, 44100}, {6, 64, 20, 44100},
            {6, 90, 20, 44100}, {7, 90, 20, 44100},  {2, 90, 20, 44100},  {2, 90, 20, 22050},
            {6, 90, 20, 22050}, {6, 90, 20, 8000},   {3, 90, 5, 8000},    {3, 12, 5, 8000},
        };
        Filter f{};
        SetUpBatch batch;
        float freq = 0.0f, damp = 0.0f, ladderP = 0.0f, ladderK = 0.0f, ladderFb = 0.0f;
        for (const Case& c : cases) {
            f.setRate(RateConstants::forRate(c.rate));
            const float p[3] = {c.mode, c.cutoff, c.resonance};
            f.setParams(p, batched ? &batch : nullptr);
            batch.run();
            const float rateScale = RateConstants::forRate(c.rate).rateScale;
            const float cut = std::fmin(spanPow2(c.cutoff / 128.0f, 10.0f) * rateScale, 1.0f);
            if (c.mode < 6) {
                freq = cut;
                damp = 1.0f - c.resonance / 128.0f;
            } else {
                const float h = cut / 4.0f, q = 1.0f - h;
                ladderP = h + 0.8f * h * q;
                ladderK = 1.0f - 2.0f * ladderP;
                ladderFb = 4.0f * (c.resonance / 128.0f) * (1.0f + 0.5f * q * (h + 5.6f * (q * q)));
            }
            const std::string at = std::to_string(c.mode) + " " + std::to_string(c.cutoff) + " " +
                                   std::to_string(c.resonance) + " " + std::to_string(c.rate);
            EXPECT_EQ(f.mode, static_cast<int32_t>(c.mode)) << at;
            EXPECT_EQ(f.freq, freq) << at;
            EXPECT_EQ(f.damp, damp) << at;
            EXPECT_EQ(f.ladderP, ladderP) << at;
            EXPECT_EQ(f.ladderK, ladderK) << at;
            EXPECT_EQ(f.ladderFb, ladderFb) << at;
        }
    }
}

// One side of an interleaved buffer with a stride of two behaves like a mono
// run of that side, and the other side stays untouched.
TEST_F(FilterTest, StrideTwoRunsOneSideOfStereo) {
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}) {
        Filter mono = make(mode, 90, 70), side = make(mode, 90, 70);
        side.stride = 2;
        std::vector<float> monoBuf(block), stereo(2 * block);
        for (int i = 0; i < block; ++i) {
            monoBuf[i] = 0.3f * std::sin(0.2f * i);
            stereo[2 * i] = monoBuf[i];
            stereo[2 * i + 1] = 100.0f + i;
        }
        mono.process(monoBuf.data(), monoBuf.data(), block);
        side.process(stereo.data(), stereo.data(), block);
        for (int i = 0; i < block; ++i) {
            ASSERT_EQ(stereo[2 * i], monoBuf[i]) << mode;
            ASSERT_EQ(stereo[2 * i + 1], 100.0f + i) << mode;
        }
    }
    Filter f = make(1, 64, 0);
    f.stride = 2;
    f.low = 1.0f;
    f.ladder[2] = 1.0f;
    f.reset();
    EXPECT_EQ(f.stride, 1);
    EXPECT_EQ(f.low, 0.0f);
    EXPECT_EQ(f.ladder[2], 0.0f);
}

} // namespace
