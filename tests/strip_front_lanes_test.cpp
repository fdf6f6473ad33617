// The strip fronts in vector lanes must give, bit for bit, what the three
// units give one after the other: DcFilter::processStereo, then
// Compressor::process, then BassBoost::process, channel by channel. Every
// output sample and every state (the filter's, the compressor's envelopes,
// sums, gains, lookahead line, RMS window and positions, the boost's) is
// compared, on every path the processor runs, whatever mix of detector modes,
// compressors off and boosts on or off shares a call, with lookahead lines
// shorter and longer than a block and blocks of odd lengths. The units' own
// tests check them against their formulas.
#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/effects/BassBoost.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/StripFrontLanes.h"
#include "synth/units/DcFilter.h"
#include "tests/SimdPathTest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

struct Front {
    DcFilter dc;
    Compressor compressor;
    BassBoost boost;
};

// detector (0 off, 1 peak, 2 RMS), unlinked, makeup, lookahead ms,
// threshold, ratio, attack, release, output gain.
using Params = std::array<float, 9>;

// Channel j's compressor: the detector and link from `kind` (0 off, 1 linked
// peak, 2 linked RMS, 3 unlinked peak, 4 unlinked RMS), the rest spread over
// their ranges. The lookaheads take in a one-slot line (0 ms: each frame gets
// the one before), lines shorter than a block (the block reads back what it
// wrote) and longer ones, up to the longest.
Params paramsFor(int32_t kind, int32_t j) {
    static const float lookaheads[] = {0.0f, 0.5f, 1.0f, 3.0f, 7.0f, 129.0f, 0.1f};
    const float detector = kind == 0 ? 0.0f : kind == 1 || kind == 3 ? 1.0f : 2.0f;
    const float unlinked = kind >= 3 ? 1.0f : 0.0f;
    return {detector,
            unlinked,
            static_cast<float>(j % 2),
            lookaheads[j % 7],
            static_cast<float>(30 + (j * 29) % 80),
            static_cast<float>((j * 41) % 129),
            static_cast<float>(1 + (j * 23) % 120),
            static_cast<float>(1 + (j * 31) % 120),
            static_cast<float>(40 + (j * 13) % 50)};
}

// Loud bursts, quiet stretches and exact silence, each with an offset for the
// DC filter to take out, the sides different, each channel its own.
float signal(int32_t j, int32_t side, int32_t frame) {
    uint32_t s =
        0x9E3779B9u * static_cast<uint32_t>(2 * j + side + 1) + 0x85EBCA6Bu * static_cast<uint32_t>(frame);
    s ^= s >> 15;
    s *= 0x2C1B3C6Du;
    s ^= s >> 12;
    const float x = static_cast<float>(s >> 8) * 0x1p-24f - 0.5f;
    const int32_t stretch = (frame + 97 * j) / 300 % 4;
    const float level = stretch == 0 ? 6.0f : stretch == 1 ? 0.02f : stretch == 2 ? 1.5f : 0.0f;
    const float offset = stretch == 3 ? 0.0f : 0.3f * static_cast<float>(j % 3);
    return (x + offset) * level * (side == 0 ? 1.0f : 0.7f);
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class StripFrontLanesTest : public SimdPathTest {};

struct Case {
    const char* name;
    std::vector<int32_t> kinds;  // one channel per entry
    std::vector<int32_t> boosts; // per channel: the boost amount (0 off), taken in turn
    int32_t frames;              // per block
    int32_t blocks;
    bool changeHalfway = true; // new compressor settings, boosts turned on and off
};

void setUp(Front& f, const Case& c, int32_t j, int32_t round) {
    const int32_t count = static_cast<int32_t>(c.kinds.size());
    const Params p = paramsFor(c.kinds[(j + round) % count], j + 3 * round);
    f.compressor.setParams(p.data());
    f.boost.setParams(static_cast<float>(c.boosts[(j + round) % c.boosts.size()]));
}

void runCase(const Case& c) {
    FpModeGuard guard;
    const RateConstants rates = RateConstants::forRate(44100);
    const int32_t count = static_cast<int32_t>(c.kinds.size());
    std::vector<std::unique_ptr<Front>> alone, lanes;
    for (int32_t j = 0; j < count; ++j) {
        alone.push_back(std::make_unique<Front>()); // zeroed, as the instance is
        Front& f = *alone[j];
        f.dc.setRate(rates);
        f.boost.setRate(rates);
        f.dc.reset();
        f.compressor.reset();
        f.boost.reset();
        setUp(f, c, j, 0);
        lanes.push_back(std::make_unique<Front>(f));
    }
    std::vector<std::vector<float>> expected(count, std::vector<float>(2 * c.frames)), got = expected;
    for (int32_t b = 0; b < c.blocks; ++b) {
        if (c.changeHalfway && b == c.blocks / 2) {
            for (int32_t j = 0; j < count; ++j) {
                setUp(*alone[j], c, j, 1);
                setUp(*lanes[j], c, j, 1);
            }
        }
        std::vector<StripFrontJob> jobs;
        for (int32_t j = 0; j < count; ++j) {
            for (int32_t i = 0; i < 2 * c.frames; ++i)
                expected[j][i] = signal(j, i % 2, b * c.frames + i / 2);
            got[j] = expected[j];
            Front& f = *alone[j];
            f.dc.processStereo(expected[j].data(), expected[j].data(), c.frames);
            f.compressor.process(expected[j].data(), c.frames);
            f.boost.process(expected[j].data(), c.frames);
            jobs.push_back({&lanes[j]->dc, &lanes[j]->compressor, &lanes[j]->boost, got[j].data()});
        }
        processStripFrontJobs(jobs.data(), count, c.frames);
        for (int32_t j = 0; j < count; ++j)
            for (int32_t i = 0; i < 2 * c.frames; ++i)
                ASSERT_TRUE(sameBits(got[j][i], expected[j][i]))
                    << c.name << ": channel " << j << ", block " << b << ", frame " << i / 2
                    << (i % 2 ? " right " : " left ") << got[j][i] << " against " << expected[j][i];
    }
    for (int32_t j = 0; j < count; ++j) {
        EXPECT_EQ(std::memcmp(&alone[j]->dc, &lanes[j]->dc, sizeof(DcFilter)), 0)
            << c.name << ": the DC filter of channel " << j;
        EXPECT_EQ(std::memcmp(&alone[j]->compressor, &lanes[j]->compressor, sizeof(Compressor)), 0)
            << c.name << ": the compressor of channel " << j;
        EXPECT_EQ(std::memcmp(&alone[j]->boost, &lanes[j]->boost, sizeof(BassBoost)), 0)
            << c.name << ": the bass boost of channel " << j;
    }
}

TEST_P(StripFrontLanesTest, EveryLaneMatchesItsUnitsInTurn) {
    const std::vector<int32_t> on(1, 70), off(1, 0), some{0, 128, 0, 40, 90};
    const Case cases[] = {
        {"linked peak, 16 channels, boosts on", std::vector<int32_t>(16, 1), on, 128, 6},
        {"linked RMS, 16 channels, boosts off", std::vector<int32_t>(16, 2), off, 128, 6},
        {"unlinked peak, 16 channels, some boosts", std::vector<int32_t>(16, 3), some, 128, 6},
        {"unlinked RMS, 16 channels, some boosts", std::vector<int32_t>(16, 4), some, 128, 6},
        {"every compressor off, some boosts", std::vector<int32_t>(6, 0), some, 64, 4},
        {"every mode and off, mixed", {1, 2, 3, 4, 0, 1, 2, 3, 4, 1, 1, 3, 2, 0, 4, 1}, some, 128, 6},
        {"two channels, one mode", {1, 1}, on, 128, 4},
        {"nine, an odd block", {1, 1, 1, 1, 1, 1, 1, 1, 1}, some, 37, 8},
        {"thirteen, one frame per block", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, some, 1, 40},
        {"pieces of 32 frames, mixed", {4, 0, 3, 2, 1, 1, 3}, some, 32, 24},
        {"eleven, the longest block", {3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4}, some, maxBlockFrames, 3},
        {"more channels than one call takes", std::vector<int32_t>(21, 4), some, 128, 3},
        {"a channel left over alone", std::vector<int32_t>(17, 2), some, 50, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runCase(c);
        if (HasFatalFailure()) return;
    }
}

// The RMS window wraps round after 8192 frames; the lanes must read and write
// it across the seam as the unit does (65 blocks of 127 frames cross it).
TEST_P(StripFrontLanesTest, TheRmsWindowWrapsRoundAsInTheUnit) {
    runCase({"linked and unlinked RMS across the window's end",
             {2, 4, 2, 4, 2, 4, 2, 4, 2},
             {0, 64},
             127,
             70,
             false});
}

INSTANTIATE_ON_EVERY_SIMD_PATH(StripFrontLanesTest);

} // namespace
