#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/units/Envelope.h"

#include <gtest/gtest.h>

namespace {

enum { off = 0, attack = 1, decay = 2, sustain = 3, release = 4 };

struct Params {
    float attack, decay, sustainLevel, slope, release, gain;
};

Envelope make(const Params& p) {
    Envelope e{};
    const float values[6] = {p.attack, p.decay, p.sustainLevel, p.slope, p.release, p.gain};
    e.setParams(values);
    e.reset();
    return e;
}

class EnvelopeTest : public ::testing::Test {
  protected:
    FpModeGuard guard;
};

// One tick from each state with the gate down and up.
TEST_F(EnvelopeTest, OneTickFromEachState) {
    const Params p{64, 64, 32, 64, 64, 128};
    const Envelope ref = make(p);
    const float attackStep = ref.attackStep; // 2 at attack 64
    const float decayFactor = ref.decayFactor, releaseFactor = ref.releaseFactor;
    const struct {
        int32_t state;
        float level;
        int32_t gate;
        int32_t expectState;
        float expectLevel;
    } cases[] = {
        {off, 0.0f, 1, attack, attackStep},                  // note on: attack runs at once
        {off, 77.0f, 0, off, 0.0f},                          // off with gate up forces level 0
        {attack, 10.0f, 1, attack, 10.0f + attackStep},      // attack rises
        {attack, 127.5f, 1, decay, 128.0f},                  // reaching the top hands over to decay
        {attack, 10.0f, 0, release, 10.0f * releaseFactor},  // released in attack: no attack step
        {decay, 100.0f, 1, decay, 100.0f * decayFactor},     // decay falls
        {decay, 32.5f, 1, sustain, 32.0f},                   // lands on the sustain level
        {decay, 100.0f, 0, release, 100.0f * releaseFactor}, // released in decay
        {sustain, 32.0f, 1, sustain, 32.0f},                 // slope 64 holds the level
        {sustain, 32.0f, 0, release, 32.0f * releaseFactor}, // released in sustain
        {release, 30.0f, 0, release, 30.0f * releaseFactor}, // release falls
        {release, 30.0f, 1, attack, 30.0f + attackStep},     // pressed again: attack from here
        {release, 0x1p-13f, 0, off, 0.0f},                   // below the floor: silent
    };
    for (const auto& c : cases) {
        Envelope e = ref;
        e.state = c.state;
        e.level = c.level;
        e.tick(c.gate);
        EXPECT_EQ(e.state, c.expectState) << "from state " << c.state << " gate " << c.gate;
        EXPECT_EQ(e.level, c.expectLevel) << "from state " << c.state << " gate " << c.gate;
        EXPECT_EQ(e.output, e.level * e.gain);
    }
}

TEST_F(EnvelopeTest, InstantAttackAndDecayThenHold) {
    Envelope e = make({0, 0, 64, 64, 64, 128});
    const struct {
        int32_t state;
        float level;
    } ticks[] = {{decay, 128.0f}, {sustain, 64.0f}, {sustain, 64.0f}, {sustain, 64.0f}};
    for (const auto& t : ticks) {
        e.tick(1);
        EXPECT_EQ(e.state, t.state);
        EXPECT_EQ(e.level, t.level);
        EXPECT_EQ(e.output, t.level);
    }
}

TEST_F(EnvelopeTest, AttackDurations) {
    const struct {
        float attack;
        int ticks;
    } cases[] = {{0, 1}, {64, 64}, {127, 3839}};
    for (const auto& c : cases) {
        Envelope e = make({c.attack, 64, 64, 64, 64, 128});
        int ticks = 0;
        while (e.state != decay && ticks < 10000) {
            e.tick(1);
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticks) << c.attack;
    }
}

TEST_F(EnvelopeTest, ReleaseZeroSilencesInOneTick) {
    Envelope e = make({0, 64, 100, 64, 0, 128});
    e.tick(1);
    e.tick(1);
    ASSERT_GT(e.level, 0.0f);
    e.tick(0);
    EXPECT_EQ(e.state, off);
    EXPECT_EQ(e.level, 0.0f);
}

TEST_F(EnvelopeTest, SustainSlopeFallsToOffOrRisesToTheCeiling) {
    // Sustain level 0: decay runs on to the floor while the key is held.
    Envelope toFloor = make({0, 64, 0, 64, 64, 128});
    int ticks = 0;
    while (toFloor.state != off && ticks < 5000) toFloor.tick(1), ++ticks;
    EXPECT_EQ(toFloor.state, off);
    EXPECT_EQ(toFloor.level, 0.0f);
    EXPECT_LT(ticks, 5000);

    // A slope below 64 ends the envelope from the sustain stage.
    Envelope falling = make({0, 0, 64, 0, 64, 128});
    EXPECT_NEAR(falling.sustainFactor, 0.9177f, 1e-4f);
    ticks = 0;
    while (falling.state != off && ticks < 5000) falling.tick(1), ++ticks;
    EXPECT_EQ(falling.state, off);

    // Slope 127 rises about 8.8% per tick and stays clamped at 128.
    Envelope rising = make({0, 0, 64, 127, 64, 128});
    rising.tick(1);
    rising.tick(1);
    ASSERT_EQ(rising.level, 64.0f);
    rising.tick(1);
    EXPECT_NEAR(rising.level / 64.0f, 1.0883f, 1e-3f);
    for (int i = 0; i < 20; ++i) rising.tick(1);
    EXPECT_EQ(rising.level, 128.0f);
    EXPECT_EQ(rising.state, sustain);
}

TEST_F(EnvelopeTest, ZeroGainSilencesTheOutputButNotTheStates) {
    Envelope e = make({0, 0, 64, 64, 0, 0});
    e.tick(1);
    EXPECT_EQ(e.state, decay);
    EXPECT_EQ(e.level, 128.0f);
    EXPECT_EQ(e.output, 0.0f);
    e.tick(0);
    EXPECT_EQ(e.state, off);
}

TEST_F(EnvelopeTest, RateConversions) {
    const Envelope e = make({64, 64, 10, 64, 127, 64});
    EXPECT_EQ(e.attackStep, 2.0f);
    EXPECT_NEAR(e.decayFactor, 0.9779f, 1e-4f);
    EXPECT_NEAR(e.releaseFactor, 0.99948f, 1e-5f);
    EXPECT_EQ(e.sustainFactor, 1.0f);
    EXPECT_EQ(e.sustainLevel, 10.0f);
    EXPECT_EQ(e.gain, 0.5f);
}

} // namespace
