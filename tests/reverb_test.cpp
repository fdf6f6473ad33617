#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/effects/Reverb.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Params = std::array<float, 4>; // decay speed, brightness, low cut, input level

constexpr float baseGains[6] = {0.96638459f,  0.958186388f, 0.953783929f,
                                0.950933158f, 0.994260073f, 0.998044729f};

class ReverbTest : public ::testing::Test {
  protected:
    static std::unique_ptr<Reverb> make(const Params& s, int32_t rate = 44100) {
        auto r = std::make_unique<Reverb>();
        r->setRate(RateConstants::forRate(rate));
        r->reset();
        r->setParams(s.data());
        return r;
    }

    // Runs a mono send in blocks of 128 frames; returns the stereo output.
    static std::vector<float> run(Reverb& r, const std::vector<float>& send) {
        const int32_t frames = static_cast<int32_t>(send.size());
        std::vector<float> mix(2 * send.size(), 0.0f);
        for (int32_t at = 0; at < frames; at += 128)
            r.process(send.data() + at, mix.data() + 2 * at, std::min(128, frames - at));
        return mix;
    }
};

TEST_F(ReverbTest, DecayGainsKeepTheTailLengthAtAnyRate) {
    auto r44 = make({63, 64, 0, 64});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r44->gains[i], baseGains[i]) << i;

    auto r88 = make({63, 64, 0, 64}, 88200);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r88->gains[i], std::sqrt(baseGains[i])) << i;
    EXPECT_FLOAT_EQ(r88->damping, 0.25f);

    auto shortTail = make({127, 64, 64, 64});
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(shortTail->gains[i], std::pow(baseGains[i], 4.0f)) << i;
    EXPECT_EQ(shortTail->lowCut, 0.0625f);
    EXPECT_EQ(shortTail->inputGain, 0.5f);
}

TEST_F(ReverbTest, ZeroBrightnessIsSilent) {
    auto r = make({20, 0, 30, 128});
    std::vector<float> send(5000);
    uint32_t seed = 9;
    for (float& v : send) v = bipolarFromSeed(seed = lcgNext(seed));
    for (float v : run(*r, send)) ASSERT_EQ(v, 0.0f);
}

// The left tail starts with the shortest left comb (1309 samples), the right
// one with the shortest right comb (1327): at the impulse itself the four
// combs cancel, as their input polarities alternate.
TEST_F(ReverbTest, ImpulseReachesEachSideAfterItsShortestComb) {
    auto withImpulse = make({64, 128, 0, 128});
    auto reference = make({64, 128, 0, 128});
    std::vector<float> send(3000, 0.0f);
    const auto quiet = run(*reference, send);
    send[0] = 1.0f;
    const auto out = run(*withImpulse, send);
    auto firstDifference = [&](int side) {
        for (size_t i = 0; i < send.size(); ++i)
            if (out[2 * i + side] != quiet[2 * i + side]) return static_cast<int32_t>(i);
        return -1;
    };
    EXPECT_EQ(firstDifference(0), 1309);
    EXPECT_EQ(firstDifference(1), 1327);
}

// A constant input x settles comb k at +-x / (1 - g_k); allpasses pass DC
// unchanged, and the low cut removes it.
TEST_F(ReverbTest, ConstantInputSettlesAtTheAlternatingCombSum) {
    struct Case {
        float s2, s3, send;
        bool lowCutRemovesIt;
    };
    const Case cases[] = {
        {0, 128, 0.5f, false}, // x = 0.5 + guard
        {0, 0, 0.5f, false},   // input off: the guard alone
        {64, 0, 0.5f, true},   // ... which the low cut takes away
        {64, 64, 0.5f, true},
    };
    for (const Case& c : cases) {
        auto r = make({127, 64, c.s2, c.s3});
        std::vector<float> send(300000, c.send);
        const auto out = run(*r, send);
        const double x = static_cast<double>(c.send * r->inputGain + denormalGuard);
        double combSum = 0.0;
        for (int k = 0; k < 4; ++k) combSum += (k & 1 ? -1.0 : 1.0) / (1.0 - r->gains[k]);
        const double expected = c.lowCutRemovesIt ? 0.0 : x * combSum;
        const size_t last = send.size() - 1;
        EXPECT_NEAR(out[2 * last], expected, 1e-3 * std::fabs(x * combSum)) << c.s2 << " " << c.s3;
        EXPECT_NEAR(out[2 * last + 1], expected, 1e-3 * std::fabs(x * combSum)) << c.s2 << " " << c.s3;
    }
}

// A block whose arithmetic goes below the normal float range ends by clearing
// the tail; whatever the block added to the mix stays. The send values are
// chosen so that only the product send * inputGain (0.5) is affected: the
// guard added right after it hides it from every value the reverb stores.
TEST_F(ReverbTest, UnderflowInABlockClearsTheTail) {
    struct Case {
        float tiny;
        bool clears;
    };
    const Case cases[] = {
        {2.0f * FLT_MIN, false}, // the product is FLT_MIN: still normal
        {1.5f * FLT_MIN, true},  // a denormal product
        {0x1p-149f, true},       // the smallest denormal, halved to zero
        {1e-30f, false},         {0.0f, false},
    };
    for (const Case& c : cases) {
        auto r = make({40, 100, 10, 64});
        std::vector<float> send(3000, 0.0f);
        send[0] = 1.0f;
        run(*r, send); // a tail well under way (it starts after 1309 frames)

        const auto settings = std::make_unique<Reverb>(*r);
        std::vector<float> block(128, 0.0f);
        block[77] = c.tiny;
        std::vector<float> mix(2 * 128, 0.0f);
        r->process(block.data(), mix.data(), 128);
        EXPECT_NE(mix[2 * 127], 0.0f); // the tail was heard in this block
        if (!c.clears) {
            EXPECT_NE(r->combState[0], 0.0f) << c.tiny;
            continue;
        }
        EXPECT_EQ(std::memcmp(r->gains, settings->gains, sizeof r->gains), 0);
        EXPECT_EQ(r->inputGain, settings->inputGain);
        EXPECT_EQ(r->damping, settings->damping);
        EXPECT_EQ(r->lowCut, settings->lowCut);
        // From here on it sounds exactly like a reverb that starts from nothing.
        auto fresh = make({40, 100, 10, 64});
        std::vector<float> next(512);
        uint32_t seed = 5;
        for (float& v : next) v = 0.5f * bipolarFromSeed(seed = lcgNext(seed));
        EXPECT_EQ(run(*r, next), run(*fresh, next)) << c.tiny;
    }
}

TEST_F(ReverbTest, ClearStateWipesTheTailAndKeepsTheSettings) {
    auto r = make({40, 100, 10, 64});
    std::vector<float> send(3000, 0.25f);
    run(*r, send);
    r->clearState();
    auto fresh = make({40, 100, 10, 64});
    EXPECT_EQ(std::memcmp(r.get(), fresh.get(), sizeof(Reverb)), 0);
}

} // namespace
