/*
 * Checks the low-frequency oscillator tick by tick against hand-worked outputs: shapes,
 * polarities, cycle length, note-on behaviour, one-shot and sample and hold. Tests build an
 * oscillator through the fixture's make, advance it with ticks and compare output, phase or seed.
 * The seed source is shared state, so the fixture fixes it before a test body runs and switches it
 * back afterwards.
 */
#include "dsp/FpModeGuard.h"
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "dsp/SeedSource.h"
#include "synth/units/Lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Params {
    float shape, keySync, oneShot, rate, startPhase, polarity, amplitude;
};

class LfoTest : public ::testing::Test {
  protected:
    void SetUp() override { useFixedSeeds(0x1234567u); }
    void TearDown() override { useCycleCounterSeeds(); }

    // Calls reset before setParams. The reset takes one seed from the source, so each call moves
    // the seed sequence on by one.
    static Lfo make(const Params& p) {
        Lfo l{};
        l.reset();
        const float values[7] = {p.shape,      p.keySync,  p.oneShot,  p.rate,
                                 p.startPhase, p.polarity, p.amplitude};
        l.setParams(values);
        return l;
    }

    // Takes the oscillator by reference, so its phase carries over into whatever the test does
    // next.
    static std::vector<float> ticks(Lfo& l, int count) {
        std::vector<float> out;
        for (int i = 0; i < count; ++i) {
            l.tick();
            out.push_back(l.output);
        }
        return out;
    }

    // As a fixture member it is built before SetUp and destroyed after TearDown, so it spans the
    // whole test.
    FpModeGuard guard;
};

constexpr float justUnder = 1.0f - 0x1p-23f;

// Rate 128 steps a quarter cycle per tick: phases 0, 1/4, 1/2, 3/4.
TEST_F(LfoTest, ShapesAndPolaritiesOverOneCycle) {
    const struct {
        const char* name;
        Params params;
        // Five values for a four-tick cycle: the last one shows the wrap to phase 0. Bipolar
        // shifts the range down by half the amplitude, so 100 spans -50 to just under 50.
        float expected[5];
    } cases[] = {
        {"saw positive", {0, 0, 0, 128, 0, 0, 126}, {0.0f, 31.5f, 63.0f, 94.5f, 0.0f}},
        {"saw by shape 6", {6, 0, 0, 128, 0, 0, 126}, {0.0f, 31.5f, 63.0f, 94.5f, 0.0f}},
        {"triangle bipolar",
         {1, 0, 0, 128, 0, 2, 100},
         {-50.0f, 0.0f, 100.0f * justUnder - 50.0f, 100.0f * (0.5f - 0x1p-23f) - 50.0f, -50.0f}},
        {"square negative",
         {2, 0, 0, 128, 0, 1, 64},
         {0.0f, 0.0f, -64.0f * justUnder, -64.0f * justUnder, 0.0f}},
        {"sine positive", {3, 0, 0, 128, 0, 0, 2}, {1.0f, 2.0f, 1.0f, 0.0f, 1.0f}},
        {"polarity above 2 is positive", {0, 0, 0, 128, 0, 3, 8}, {0.0f, 2.0f, 4.0f, 6.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        Lfo l = make(c.params);
        const std::vector<float> out = ticks(l, 5);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], c.expected[i], 2e-5f) << c.name << " tick " << i;
    }
}

TEST_F(LfoTest, TriangleSpansItsRangeAtSlowRate) {
    Lfo l = make({1, 0, 0, 64, 0, 2, 100}); // 128 ticks per cycle
    const std::vector<float> out = ticks(l, 128);
    EXPECT_EQ(out.front(), -50.0f);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -50.0f);
    const float top = *std::max_element(out.begin(), out.end());
    EXPECT_LT(top, 50.0f);
    EXPECT_GT(top, 49.9f);
    // 64 steps of 2^25 make 2^31, half of the 32-bit phase, where the triangle peaks.
    EXPECT_EQ(out[64], top);
}

TEST_F(LfoTest, CycleLengthFollowsTheRate) {
    const struct {
        float rate;
        // A cycle is 2^32 / step ticks: 4096, 128 and 4 for these rates.
        uint32_t step;
    } cases[] = {{0, 1u << 20}, {64, 1u << 25}, {128, 1u << 30}};
    for (const auto& c : cases) EXPECT_EQ(make({0, 0, 0, c.rate, 0, 0, 1}).phaseStep, c.step) << c.rate;
}

TEST_F(LfoTest, KeySyncRestartsAtTheStartPhase) {
    Lfo synced = make({0, 1, 0, 100, 64, 0, 80});
    ticks(synced, 7);
    synced.noteOn();
    synced.tick();
    // Start phase 64 is half a cycle, and 80 * 0.5 = 40. The tick outputs the phase it finds
    // before stepping, so the start value itself is heard.
    EXPECT_EQ(synced.output, 40.0f);

    // Without key sync a note on changes nothing.
    Lfo free = make({0, 0, 0, 100, 64, 0, 80});
    ticks(free, 7);
    const uint32_t phase = free.phase;
    free.noteOn();
    EXPECT_EQ(free.phase, phase);
}

TEST_F(LfoTest, OneShotHoldsTheEndOfTheCycle) {
    Lfo l = make({0, 0, 1, 128, 0, 0, 64});
    const std::vector<float> out = ticks(l, 12);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 16.0f * i);
    // The fourth step would wrap to 0; instead the phase stays pinned at its maximum.
    for (int i = 4; i < 12; ++i) EXPECT_EQ(out[i], 64.0f * justUnder) << i;
    EXPECT_EQ(l.phase, 0xFFFFFFFFu);
    // A synced restart runs the cycle again.
    l.keySync = 1;
    l.noteOn();
    l.tick();
    EXPECT_EQ(l.output, 0.0f);
}

TEST_F(LfoTest, SampleAndHoldDrawsAtWrapsAndAtSyncedNoteOns) {
    useFixedSeeds(777);
    Lfo l = make({4, 1, 0, 64, 0, 0, 1}); // 128 ticks per cycle
    const uint32_t first = l.seed;
    EXPECT_EQ(first, 777u);
    // Without a note on, the reset seed itself is the value until the first wrap.
    l.tick();
    EXPECT_EQ(l.output, unitFromPhase(first));

    // The synced note on also returns the phase to 0, undoing the tick above, so the new value
    // lasts a full 128 ticks.
    l.noteOn();
    const std::vector<float> held = ticks(l, 128);
    const uint32_t second = lcgNext(first);
    for (float v : held) ASSERT_EQ(v, unitFromPhase(second));
    l.tick(); // the phase wrapped: a new value
    EXPECT_EQ(l.output, unitFromPhase(lcgNext(second)));

    l.noteOn();
    l.tick();
    EXPECT_EQ(l.output, unitFromPhase(lcgNext(lcgNext(second))));
}

TEST_F(LfoTest, ResetTakesSeedsFromTheSeedSource) {
    useFixedSeeds(5);
    Lfo a{}, b{};
    a.reset();
    b.reset();
    EXPECT_EQ(a.seed, 5u);
    EXPECT_EQ(b.seed, lcgNext(5));
    EXPECT_EQ(a.phase, 0u);
    EXPECT_EQ(a.lastPhase, 0u);
}

TEST_F(LfoTest, ZeroAmplitudeIsSilentForEveryShapeAndPolarity) {
    for (float shape = 0; shape < 8; ++shape)
        for (float polarity : {0.0f, 1.0f, 2.0f}) {
            Lfo l = make({shape, 0, 0, 100, 0, polarity, 0});
            // Negative zero compares equal to 0.0f, so a flipped sign still passes.
            for (float v : ticks(l, 20)) ASSERT_EQ(v, 0.0f) << shape << " " << polarity;
        }
}

} // namespace
