/*
 * Drives a low-shelf stereo boost with interleaved frames and checks what comes out at 0 Hz and at
 * Nyquist, when switched off, and when the amount changes mid-stream. The fixture sets a rate
 * before each test; a test then sets the amount and filters its buffer in place. Filter state
 * carries over from block to block and from one run to the next.
 */
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/effects/BassBoost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class BassBoostTest : public ::testing::Test {
  protected:
    void SetUp() override { unit.setRate(RateConstants::forRate(44100)); }

    BassBoost unit{};

    // Overwrites the buffer in blocks of at most 128 frames; 300 frames go through as 128, 128 and
    // 44.
    void run(std::vector<float>& stereo) {
        const int32_t frames = static_cast<int32_t>(stereo.size() / 2);
        for (int32_t at = 0; at < frames; at += 128)
            unit.process(stereo.data() + 2 * at, std::min(128, frames - at));
    }
};

// DC on the left, a tone at the Nyquist frequency on the right, both 0.25.
std::vector<float> dcAndNyquist(int32_t frames) {
    std::vector<float> s(2 * frames);
    for (int32_t i = 0; i < frames; ++i) {
        s[2 * i] = 0.25f;
        s[2 * i + 1] = (i & 1) ? -0.25f : 0.25f;
    }
    return s;
}

TEST_F(BassBoostTest, ShelfGainsAtZeroAndNyquist) {
    struct Case {
        int rate;
        float p, dcGain;
    };
    // The DC gain doubles for every 64 of amount: 2^(64/64) = 2, 2^(128/64) = 4. For 1.5 it is
    // 2^(1.5/64), about 1.0164; rounding the amount to 2 first would give 1.0219, outside the
    // tolerance.
    const Case cases[] = {
        {44100, 64, 2.0f}, {44100, 128, 4.0f}, {48000, 128, 4.0f}, {44100, 1.5f, 1.016381f}};
    for (const Case& c : cases) {
        // A new unit drops the previous case's filter state, and the rate with it, so the rate is
        // set again.
        unit = BassBoost{};
        unit.setRate(RateConstants::forRate(c.rate));
        unit.setParams(c.p);
        auto s = dcAndNyquist(20000);
        run(s);
        const int32_t last = 20000 - 2; // an even frame: the tone is +0.25 there
        // The guard offset goes through the shelf with the signal. The float
        // coefficients of a corner this low set the DC gain to within ~3e-4.
        EXPECT_NEAR(s[2 * last] / (0.25f + denormalGuard), c.dcGain, 1e-3f * c.dcGain)
            << c.p << " at " << c.rate;
        // Half the difference of neighbouring +0.25 and -0.25 frames cancels any constant offset,
        // the guard's included.
        const float amplitude = (s[2 * last + 1] - s[2 * (last + 1) + 1]) / 2.0f;
        EXPECT_NEAR(amplitude / 0.25f, 1.0f, 1e-4f) << c.p << " at " << c.rate;
    }
}

TEST_F(BassBoostTest, AmountBelowHalfBypassesExactly) {
    for (float p : {0.0f, 0.3f, 0.5f}) {
        unit = BassBoost{};
        unit.setParams(p);
        auto s = dcAndNyquist(300);
        const auto before = s;
        run(s);
        EXPECT_EQ(s, before) << p; // not even the guard offset
    }
    unit.setParams(1.5f); // rounds to 2: on
    auto s = dcAndNyquist(300);
    const auto before = s;
    run(s);
    EXPECT_NE(s, before);
}

TEST_F(BassBoostTest, OffFreezesStatesAndCoefficients) {
    std::vector<float> blocks[2];
    for (int b = 0; b < 2; ++b) {
        blocks[b].resize(2 * 128);
        for (size_t i = 0; i < blocks[b].size(); ++i)
            blocks[b][i] = 0.5f * bipolarFromSeed(lcgNext(static_cast<uint32_t>(7 * b + 3 * i)));
    }
    BassBoost straight{};
    straight.setRate(RateConstants::forRate(44100));
    straight.setParams(100);
    auto expected0 = blocks[0], expected1 = blocks[1];
    straight.process(expected0.data(), 128);
    straight.process(expected1.data(), 128);

    unit.setParams(100);
    auto got0 = blocks[0];
    unit.process(got0.data(), 128);
    EXPECT_EQ(got0, expected0);
    unit.setParams(0.2f);
    // Copied after the switch to off, so the comparison below covers process alone.
    BassBoost frozen = unit;
    auto junk = dcAndNyquist(128);
    const auto junkBefore = junk;
    unit.process(junk.data(), 128);
    EXPECT_EQ(junk, junkBefore);
    EXPECT_EQ(std::memcmp(&frozen, &unit, sizeof unit), 0);
    unit.setParams(100);
    // Matches the uninterrupted unit only if the junk block left no trace in the filter state.
    auto got1 = blocks[1];
    unit.process(got1.data(), 128);
    EXPECT_EQ(got1, expected1);
}

TEST_F(BassBoostTest, FollowsAmountChangesBetweenBlocks) {
    unit.setParams(64);
    auto s = dcAndNyquist(20000);
    run(s);
    EXPECT_NEAR(s[2 * 19998] / (0.25f + denormalGuard), 2.0f, 2e-3f);
    unit.setParams(128);
    s = dcAndNyquist(20000);
    run(s);
    EXPECT_NEAR(s[2 * 19998] / (0.25f + denormalGuard), 4.0f, 4e-3f);
}

} // namespace
