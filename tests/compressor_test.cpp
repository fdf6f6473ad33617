#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/effects/BassBoost.h"
#include "synth/effects/Compressor.h"
#include "synth/units/DcFilter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

// detector, unlinked, makeup, lookahead ms, threshold, ratio, attack, release, output gain
using Params = std::array<float, 9>;

class CompressorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unit = std::make_unique<Compressor>(); // zeroed, as the instance is
        unit->reset();
    }

    std::unique_ptr<Compressor> unit;
    float detector[2 * maxBlockFrames] = {};

    std::unique_ptr<Compressor> fresh(const Params& r) {
        auto c = std::make_unique<Compressor>();
        c->reset();
        c->setParams(r.data());
        return c;
    }

    void run(Compressor& c, std::vector<float>& stereo) {
        const int32_t frames = static_cast<int32_t>(stereo.size() / 2);
        for (int32_t at = 0; at < frames; at += 128)
            c.process(stereo.data() + 2 * at, std::min(128, frames - at), detector);
    }
};

std::vector<float> noise(int32_t frames, float amplitude, uint32_t seed) {
    std::vector<float> s(2 * frames);
    for (float& v : s) v = amplitude * bipolarFromSeed(seed = lcgNext(seed));
    return s;
}

TEST_F(CompressorTest, ModeFromDetectorAndLinkValues) {
    struct Case {
        float r0, r1;
        int32_t mode;
    };
    const Case cases[] = {{0, 0, 5}, {1, 0, 0}, {2, 0, 1}, {3, 0, 0}, {4, 0, 1},    {5, 0, 4},
                          {6, 0, 5}, {8, 0, 5}, {1, 1, 2}, {2, 1, 3}, {0.5f, 0, 5}, {1.5f, 1, 3}};
    for (const Case& c : cases) {
        unit->setParams(Params{c.r0, c.r1, 0, 0, 64, 64, 64, 64, 64}.data());
        EXPECT_EQ(unit->mode, c.mode) << c.r0 << " " << c.r1;
    }
}

TEST_F(CompressorTest, OffLeavesSignalAndStateUntouched) {
    unit->setParams(Params{2, 0, 0, 5, 10, 100, 10, 10, 64}.data());
    auto warmup = noise(1000, 0.8f, 1);
    run(*unit, warmup);
    unit->setParams(Params{0, 0, 0, 5, 10, 100, 10, 10, 64}.data());
    auto before = std::make_unique<Compressor>(*unit);
    auto s = noise(1000, 0.8f, 2);
    const auto original = s;
    run(*unit, s);
    EXPECT_EQ(s, original);
    EXPECT_EQ(std::memcmp(before.get(), unit.get(), sizeof(Compressor)), 0);
}

// With ratio 0 the target is 1 for every level, so only the lookahead line,
// inputScale and outputGain act; without makeup they cancel exactly for a
// power-of-two threshold, even for a signal 64 times above it.
TEST_F(CompressorTest, RatioZeroIsAPureDelayOfLookaheadPlusOne) {
    struct Case {
        float r3;
        int32_t delay;
    };
    // 255 can come from the global parameter block: the line holds 5700 frames.
    const Case cases[] = {{0, 1}, {1, 45}, {128, 5646}, {255, 5700}};
    for (const Case& c : cases) {
        auto comp = fresh({2, 1, 0, c.r3, 0, 0, 0, 0, 64}); // unlinked RMS starts at gain 1
        std::vector<float> s(2 * 6000, 0.0f);
        s[0] = 0.5f;
        s[1] = -0.25f;
        run(*comp, s);
        for (int32_t i = 0; i < 6000; ++i) {
            ASSERT_EQ(s[2 * i], i == c.delay ? 0.5f : 0.0f) << "frame " << i << " r3 " << c.r3;
            ASSERT_EQ(s[2 * i + 1], i == c.delay ? -0.25f : 0.0f) << "frame " << i << " r3 " << c.r3;
        }
    }
}

// Limiting (ratio 1) a constant 64 times above the threshold, with makeup: the
// gain target is 1/64 and the output settles at full scale.
TEST_F(CompressorTest, AttackZeroReachesTheTargetInOneSample) {
    for (float r6 : {0.0f, 64.0f}) {
        auto comp = fresh({1, 1, 1, 0, 0, 128, r6, 128, 64});
        std::vector<float> s(2 * 256, 0.5f);
        run(*comp, s);
        EXPECT_EQ(s[0], 0.0f); // the line's first slot was empty
        if (r6 == 0) {
            for (int32_t i = 1; i < 256; ++i) ASSERT_EQ(s[2 * i], 1.0f) << i;
        } else {
            EXPECT_GT(s[2], 10.0f); // 2^-6 per sample: still far from the target
            EXPECT_GT(s[2 * 255], 1.0f);
            EXPECT_LT(s[2 * 255], s[2]); // on its way down
        }
    }
}

// After a loud passage has left the RMS window, a quiet probe is below the
// threshold: with release 0 the gain is back at 1 at once.
TEST_F(CompressorTest, ReleaseZeroRecoversInOneSample) {
    for (float r7 : {0.0f, 128.0f}) {
        auto comp = fresh({2, 0, 0, 0, 0, 128, 0, r7, 64});
        const int32_t loud = 8192, quiet = 8192 + 256;
        std::vector<float> s(2 * (loud + quiet), 0.001f);
        for (int32_t i = 0; i < 2 * loud; ++i) s[i] = 0.5f;
        run(*comp, s);
        const float last = s[2 * (loud + quiet - 1)];
        if (r7 == 0)
            EXPECT_EQ(last, 0.001f);
        else
            EXPECT_LT(last, 0.0001f); // 2^-16 per sample: the gain has barely moved
    }
}

TEST_F(CompressorTest, LinkedDetectionSeesOneSidedSignalAtHalfLevel) {
    // Left at 64 times the threshold, right silent; limiting, instant attack and release.
    for (float unlinked : {0.0f, 1.0f}) {
        auto comp = fresh({1, unlinked, 0, 0, 0, 128, 0, 0, 64});
        std::vector<float> s(2 * 128, 0.0f);
        for (int32_t i = 0; i < 128; ++i) s[2 * i] = 0.5f;
        comp->process(s.data(), 128, detector);
        if (unlinked == 0) {
            EXPECT_EQ(detector[2 * 100], 32.0f);
            EXPECT_EQ(detector[2 * 100 + 1], 32.0f);
            EXPECT_EQ(s[2 * 100], 0.5f / 32.0f);
            EXPECT_EQ(comp->gainRight, comp->gainLeft);
        } else {
            EXPECT_EQ(detector[2 * 100], 64.0f);
            EXPECT_LT(detector[2 * 100 + 1], 1.0f);
            EXPECT_EQ(s[2 * 100], 0.5f / 64.0f);
            EXPECT_EQ(comp->gainRight, 1.0f);
        }
    }
}

// The reset leaves the last mode at 0, so a first set-up in linked peak mode
// keeps the gains at 0 and the unit fades in at the release rate.
TEST_F(CompressorTest, FirstSetupInLinkedPeakStartsFromGainZero) {
    struct Case {
        float r0, r1, startGain;
    };
    const Case cases[] = {{1, 0, 0.0f}, {2, 0, 1.0f}, {1, 1, 1.0f}, {0, 0, 1.0f}};
    for (const Case& c : cases) {
        auto comp = fresh({c.r0, c.r1, 0, 0, 128, 0, 0, 64, 64}); // threshold 8, release 2^-8
        EXPECT_EQ(comp->gainLeft, c.startGain) << c.r0 << " " << c.r1;
        EXPECT_EQ(comp->gainRight, c.startGain) << c.r0 << " " << c.r1;
        if (c.r0 == 0) continue;
        std::vector<float> s(2 * 128, 0.25f);
        run(*comp, s);
        if (c.startGain == 0.0f)
            EXPECT_LT(s[2], 0.25f * 0.01f); // 0.25 * (2 * 2^-8), fading in
        else
            EXPECT_EQ(s[2], 0.25f);
    }
}

TEST_F(CompressorTest, ModeChangeResetsDetectorAndGainsOnly) {
    const Params peak = {1, 0, 0, 2, 0, 100, 30, 30, 64};
    const Params rms = {2, 0, 0, 2, 0, 100, 30, 30, 64};
    unit->setParams(rms.data());
    auto s = noise(2000, 0.5f, 3);
    run(*unit, s);
    ASSERT_LT(unit->gainLeft, 0.5f);
    const int32_t rmsPos = unit->rmsPos, lookaheadPos = unit->lookaheadPos;
    const float lineSample = unit->lookaheadLine[10];

    // The same mode again changes nothing.
    const float gain = unit->gainLeft, sum = unit->rmsSumLeft;
    unit->setParams(rms.data());
    EXPECT_EQ(unit->gainLeft, gain);
    EXPECT_EQ(unit->rmsSumLeft, sum);

    unit->setParams(peak.data());
    EXPECT_EQ(unit->gainLeft, 1.0f);
    EXPECT_EQ(unit->gainRight, 1.0f);
    EXPECT_EQ(unit->rmsSumLeft, 0.0f);
    EXPECT_EQ(unit->peakLeft, 0.0f);
    for (float v : unit->rmsWindow) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(unit->rmsPos, rmsPos);
    EXPECT_EQ(unit->lookaheadPos, lookaheadPos);
    EXPECT_EQ(unit->lookaheadLine[10], lineSample);
}

// The running sum of squares picks up rounding drift during a loud passage;
// when the music stops it can end a hair below zero. The level must stay a
// number, or the gain (and the whole mix) would be lost for good.
TEST_F(CompressorTest, RmsDetectorSurvivesLoudPassageIntoSilence) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        for (float unlinked : {0.0f, 1.0f}) {
            auto comp = fresh({2, unlinked, 1, 1, 40, 128, 10, 10, 64});
            auto s = noise(40000, 1.0f, seed);
            s.resize(2 * 60000, 0.0f);
            run(*comp, s);
            ASSERT_TRUE(std::isfinite(comp->gainLeft)) << seed;
            ASSERT_TRUE(std::isfinite(comp->gainRight)) << seed;
            for (float v : s) ASSERT_TRUE(std::isfinite(v)) << seed;
        }
    }
}

} // namespace

namespace {

// The channel strip's front run frame by frame in one pass against the DC
// filter, the compressor and the bass boost one after the other: the same
// bits and states for every detector mode, with the boost on and off, over
// blocks that go from loud (compressing, with an offset for the DC filter)
// to quiet (releasing).
TEST(CompressorBetweenTest, MatchesTheUnitsInTurn) {
    const RateConstants rates = RateConstants::forRate(44100);
    struct Setup {
        float detector, unlinked, boost;
    };
    const Setup setups[] = {{0, 0, 0},  {1, 0, 0},  {2, 0, 0},  {1, 1, 0},  {2, 1, 0},
                            {0, 0, 40}, {1, 0, 40}, {2, 0, 40}, {1, 1, 40}, {2, 1, 128}};
    for (const Setup& setup : setups) {
        SCOPED_TRACE(testing::Message() << "detector " << setup.detector << " unlinked " << setup.unlinked
                                        << " boost " << setup.boost);
        struct Front {
            DcFilter dc{};
            Compressor compressor{};
            BassBoost boost{};
        };
        auto plain = std::make_unique<Front>(), fused = std::make_unique<Front>();
        for (Front* f : {plain.get(), fused.get()}) {
            f->dc.setRate(rates);
            f->dc.reset();
            f->compressor.reset();
            f->compressor.setParams(Params{setup.detector, setup.unlinked, 0, 2, 40, 100, 90, 40, 70}.data());
            f->boost.setRate(rates);
            f->boost.setParams(setup.boost);
        }
        uint32_t seed = 7;
        for (int32_t block = 0; block < 12; ++block) {
            // Whole blocks, a part block and one shorter than the DC filter
            // runs ahead of the compressor.
            const int32_t n = block == 7 ? 3 : block % 3 == 2 ? 37 : 128;
            const float level = block < 6 ? 3.0f : 0.01f;
            std::vector<float> a(2 * n);
            for (int32_t i = 0; i < 2 * n; ++i)
                a[i] = level * (bipolarFromSeed(seed = lcgNext(seed)) + (i % 2 == 0 ? 0.5f : -0.25f));
            std::vector<float> b = a;
            plain->dc.processStereo(a.data(), a.data(), n);
            plain->compressor.process(a.data(), n);
            plain->boost.process(a.data(), n);
            fused->compressor.processBetween(b.data(), n, fused->dc, fused->boost);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "block " << block;
            if (block == 5 && setup.detector != 0) {
                EXPECT_LT(plain->compressor.gainLeft, 0.9f); // it compresses
            }
        }
        EXPECT_EQ(0, std::memcmp(&plain->dc, &fused->dc, sizeof(DcFilter)));
        EXPECT_EQ(0, std::memcmp(&plain->boost, &fused->boost, sizeof(BassBoost)));
        EXPECT_EQ(0, std::memcmp(plain->compressor.lookaheadLine, fused->compressor.lookaheadLine,
                                 sizeof plain->compressor.lookaheadLine));
        EXPECT_EQ(plain->compressor.gainLeft, fused->compressor.gainLeft);
        EXPECT_EQ(plain->compressor.gainRight, fused->compressor.gainRight);
    }
}

} // namespace
