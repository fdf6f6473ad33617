// The compressors in vector lanes must give, bit for bit, what each unit
// gives on its own: every output sample and every state value (envelopes,
// running sums, gains, the lookahead line, the RMS window and both
// positions), on every path the processor runs, whatever mix of detector
// modes shares a block and however many units a mode leaves over for a
// last, part-filled vector. Compressor::process is the reference (its own
// tests check it against the formulas).
#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/CompressorLanes.h"
#include "synth/units/SimdPath.h"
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

// detector (0 off, 1 peak, 2 RMS), unlinked, makeup, lookahead ms,
// threshold, ratio, attack, release, output gain.
using Params = std::array<float, 9>;

// Unit j's settings: the detector and link from `kinds` (0 off, 1 linked peak,
// 2 linked RMS, 3 unlinked peak, 4 unlinked RMS), the rest spread over their
// ranges. The lookaheads take in a line shorter than one frame (0 ms: the
// slot read is the one written), lines shorter than a block (the block reads
// back what it wrote) and longer ones, up to the longest.
Params paramsFor(int32_t kind, int32_t j) {
    static const float lookaheads[] = {0.0f, 0.5f, 1.0f, 3.0f, 7.0f, 129.0f};
    const float detector = kind == 0 ? 0.0f : kind == 1 || kind == 3 ? 1.0f : 2.0f;
    const float unlinked = kind >= 3 ? 1.0f : 0.0f;
    return {detector,
            unlinked,
            static_cast<float>(j % 2),
            lookaheads[j % 6],
            static_cast<float>(30 + (j * 29) % 80),
            static_cast<float>((j * 41) % 129),
            static_cast<float>(1 + (j * 23) % 120),
            static_cast<float>(1 + (j * 31) % 120),
            static_cast<float>(40 + (j * 13) % 50)};
}

// Loud bursts, quiet stretches and exact silence (so the gain both falls and
// rises), the sides different, each unit its own.
float signal(int32_t j, int32_t side, int32_t frame) {
    uint32_t s =
        0x9E3779B9u * static_cast<uint32_t>(2 * j + side + 1) + 0x85EBCA6Bu * static_cast<uint32_t>(frame);
    s ^= s >> 15;
    s *= 0x2C1B3C6Du;
    s ^= s >> 12;
    const float x = static_cast<float>(s >> 8) * 0x1p-24f - 0.5f;
    const int32_t stretch = (frame + 97 * j) / 300 % 4;
    const float level = stretch == 0 ? 6.0f : stretch == 1 ? 0.02f : stretch == 2 ? 1.5f : 0.0f;
    return x * level * (side == 0 ? 1.0f : 0.7f);
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class CompressorLanesTest : public SimdPathTest {};

struct Case {
    const char* name;
    std::vector<int32_t> kinds; // one unit per entry
    int32_t frames;             // per block
    int32_t blocks;
    bool changeHalfway = true;
};

// Runs the units block by block through processCompressorJobs and through
// Compressor::process one by one; halfway the units change settings where the
// case says so (a change of mode resets the detector). Compares every sample
// and the whole state.
void runCase(const Case& c) {
    FpModeGuard guard;
    const int32_t count = static_cast<int32_t>(c.kinds.size());
    std::vector<std::unique_ptr<Compressor>> alone, lanes;
    for (int32_t j = 0; j < count; ++j) {
        alone.push_back(std::make_unique<Compressor>()); // zeroed, as the instance is
        alone[j]->reset();
        alone[j]->setParams(paramsFor(c.kinds[j], j).data());
        lanes.push_back(std::make_unique<Compressor>(*alone[j]));
    }
    std::vector<std::vector<float>> expected(count, std::vector<float>(2 * c.frames)), got = expected;
    for (int32_t b = 0; b < c.blocks; ++b) {
        if (c.changeHalfway && b == c.blocks / 2) {
            for (int32_t j = 0; j < count; ++j) {
                const Params p = paramsFor(c.kinds[(j + 1) % count], j + 3);
                alone[j]->setParams(p.data());
                lanes[j]->setParams(p.data());
            }
        }
        std::vector<CompressorJob> jobs;
        for (int32_t j = 0; j < count; ++j) {
            for (int32_t i = 0; i < 2 * c.frames; ++i)
                expected[j][i] = signal(j, i % 2, b * c.frames + i / 2);
            got[j] = expected[j];
            alone[j]->process(expected[j].data(), c.frames);
            jobs.push_back({lanes[j].get(), got[j].data()});
        }
        processCompressorJobs(jobs.data(), count, c.frames);
        expectUpperHalvesClear("compressor lanes");
        for (int32_t j = 0; j < count; ++j)
            for (int32_t i = 0; i < 2 * c.frames; ++i)
                ASSERT_TRUE(sameBits(got[j][i], expected[j][i]))
                    << c.name << ": unit " << j << ", block " << b << ", frame " << i / 2
                    << (i % 2 ? " right " : " left ") << got[j][i] << " against " << expected[j][i];
    }
    for (int32_t j = 0; j < count; ++j)
        EXPECT_EQ(std::memcmp(alone[j].get(), lanes[j].get(), sizeof(Compressor)), 0)
            << c.name << ": the state of unit " << j;
}

TEST_P(CompressorLanesTest, EveryLaneMatchesItsUnitAlone) {
    const Case cases[] = {
        {"linked peak, 16 units", std::vector<int32_t>(16, 1), 128, 6},
        {"linked RMS, 16 units", std::vector<int32_t>(16, 2), 128, 6},
        {"unlinked peak, 16 units", std::vector<int32_t>(16, 3), 128, 6},
        {"unlinked RMS, 16 units", std::vector<int32_t>(16, 4), 128, 6},
        {"two units, one mode", {1, 1}, 128, 4},
        {"every mode and off, mixed, leftovers", {1, 2, 3, 4, 0, 1, 2, 3, 4, 1, 1, 3, 2, 0, 4, 1}, 128, 6},
        {"five of one mode, three of another", {4, 2, 4, 4, 2, 4, 2, 4}, 128, 4},
        {"nine, an odd block", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 37, 8},
        {"thirteen, one frame per block", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 1, 40},
        {"eleven, the longest block", {3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4}, maxBlockFrames, 3},
        {"a lone unit of two modes beside others", {1, 2, 2, 3, 4, 4, 4}, 64, 4},
        {"one unit of each mode, sharing lanes", {1, 2, 3, 4}, 128, 6},
        {"one of each mode and an odd block", {4, 0, 3, 2, 1}, 45, 9},
        {"more units than one call takes", std::vector<int32_t>(21, 4), 128, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runCase(c);
        if (HasFatalFailure()) return;
    }
}

// The RMS window wraps round after 8192 frames; the lanes must read and write
// it across the seam as the unit does (65 blocks of 127 frames cross it), and
// the squares read back there are the ones written a window ago.
TEST_P(CompressorLanesTest, TheRmsWindowWrapsRoundAsInTheUnit) {
    runCase({"linked and unlinked RMS across the window's end", {2, 4, 2, 4, 2, 4, 2, 4, 2}, 127, 70, false});
}

INSTANTIATE_ON_EVERY_SIMD_PATH(CompressorLanesTest);

} // namespace
