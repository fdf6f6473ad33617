// Channels chained through the aux buses: every vector path gives the scalar
// path's samples bit for bit. The scene mixes channels that return the buses
// (with every strip effect on, the compressor in each detector mode with a
// 132-frame lookahead, the modulated delay first and last), senders
// that return nothing, silent channels between them and a channel whose voice
// reads a bus, at rates with block lengths of several sizes.
#include "tests/SimdPathTest.h"
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace patchbyte;

enum Program { sender, chainA, chainB, chainC, busVoice, programCount };

// The strip effects on, with the given compressor detector (1 peak, 2 RMS),
// stereo mode and effect order.
PatchBuilder stripPatch(uint8_t detector, uint8_t unlinked, uint8_t delayFirst) {
    PatchBuilder p;
    p.set(osc2 + Osc::mode, 2) // a pulse for a wider spectrum than the sine alone
        .set(osc2 + Osc::gain, 40)
        .set(reverbSend, 50)
        .set(delaySend, 40)
        .set(effectOrder, delayFirst)
        .set(patchbyte::bassBoost, 70)
        .set(channelDelay + Delay::wet, 100)
        .set(channelDelay + Delay::feedback, 90)
        .set(channelDelay + Delay::left, 12)
        .set(channelDelay + Delay::right, 9)
        .set(channelDelay + Delay::rate, 80)
        .set(channelDelay + Delay::depth, 40)
        .set(channelCompressor + Comp::detector, detector)
        .set(channelCompressor + Comp::stereo, unlinked)
        .set(channelCompressor + Comp::lookahead, 3) // 132 frames
        .set(channelCompressor + Comp::threshold, 60)
        .set(channelCompressor + Comp::ratio, 100)
        .set(channelCompressor + Comp::attack, 30)
        .set(channelCompressor + Comp::release, 50);
    return p;
}

std::vector<uint8_t> chainBank() {
    std::vector<PatchBuilder> patches(programCount);
    // Sends to both buses, returns nothing: runs with the channels that read
    // no bus, but sends in channel order among the others.
    patches[sender] = stripPatch(1, 0, 0)
                          .set(bus1Send, 110)
                          .set(bus2Send, 70)
                          .set(channelDistortion + Dist::mode, 1) // shaper
                          .set(channelDistortion + Dist::drive, 50)
                          .set(channelDistortion + Dist::amount, 100)
                          .set(channelDistortion + Dist::color, 70);
    // Returns and sends both buses; the delay first, a crusher.
    patches[chainA] = stripPatch(2, 1, 1)
                          .set(bus1Return, 60)
                          .set(bus2Return, 40)
                          .set(bus1Send, 70)
                          .set(bus2Send, 50)
                          .set(channelDistortion + Dist::mode, 3)
                          .set(channelDistortion + Dist::amount, 90);
    // Returns bus 1, sends both; the delay last, a two-pole filter as
    // distortion.
    patches[chainB] = stripPatch(1, 1, 0)
                          .set(bus1Return, 80)
                          .set(bus1Send, 60)
                          .set(bus2Send, 60)
                          .set(channelDistortion + Dist::mode, 6)
                          .set(channelDistortion + Dist::amount, 80)
                          .set(channelDistortion + Dist::color, 40);
    // Returns bus 2, sends bus 1; the delay first, a four-pole filter as
    // distortion, the linked RMS detector and no bass boost.
    patches[chainC] = stripPatch(2, 0, 1)
                          .set(bus2Return, 90)
                          .set(bus1Send, 80)
                          .set(patchbyte::bassBoost, 0)
                          .set(channelDistortion + Dist::mode, 10)
                          .set(channelDistortion + Dist::amount, 70)
                          .set(channelDistortion + Dist::color, 50);
    // A voice that plays bus 1 besides its sine, and returns and sends both.
    patches[busVoice] = stripPatch(1, 0, 1)
                            .set(osc3 + Osc::mode, 6)
                            .set(osc3 + Osc::gain, 50)
                            .set(bus1Return, 30)
                            .set(bus2Return, 30)
                            .set(bus1Send, 60)
                            .set(bus2Send, 60)
                            .set(channelDistortion + Dist::mode, 4) // sample and hold
                            .set(channelDistortion + Dist::amount, 60);
    return makeBank(patches);
}

// The program of each channel, -1 for a silent one.
constexpr int channelPrograms[16] = {sender, chainA, -1, chainB, chainC, sender, chainA, busVoice,
                                     chainB, chainA, -1, chainC, chainA, sender, chainB, chainC};

// `blocks` blocks of the scene at `rate` on the current path, with the
// channel meters after the last one.
struct Rendered {
    std::vector<float> samples;
    float levels[16][2];
};

Rendered renderScene(const std::vector<uint8_t>& bank, int32_t rate, int32_t blocks) {
    useFixedSeeds(7);
    auto s = makeInstance();
    synthInit(s.get(), bank.data(), rate);
    GlobalBytes globals;
    globals.bytes[4] = 90; // the global delay on, fed by the delay sends
    synthSetGlobals(s.get(), globals.bytes);
    for (int c = 0; c < 16; ++c) {
        if (channelPrograms[c] < 0) continue;
        sendEvents(s.get(), {0xC0 + c, channelPrograms[c], 0x90 + c, 40 + 3 * c, 100});
    }
    Rendered out;
    const int32_t frames = blocks * synthBlockLength(s.get());
    out.samples = renderInterleaved(s.get(), frames / 2);
    // A release half way, so that the tails run through the strips too.
    for (int c = 0; c < 16; ++c)
        if (channelPrograms[c] == chainA) sendEvents(s.get(), {0x80 + c, 40 + 3 * c, 0});
    const std::vector<float> rest = renderInterleaved(s.get(), frames - frames / 2);
    out.samples.insert(out.samples.end(), rest.begin(), rest.end());
    for (int c = 0; c < 16; ++c) synthGetChannelLevels(s.get(), c, &out.levels[c][0], &out.levels[c][1]);
    useCycleCounterSeeds();
    return out;
}

class ChainedChannels : public SimdPathTest {};

TEST_P(ChainedChannels, MatchTheScalarPathBitForBit) {
    const std::vector<uint8_t> bank = chainBank();
    // Block lengths 128, 140, 88, 24 and 12 frames.
    for (int32_t rate : {44100, 48000, 30000, 8000, 4000}) {
        SCOPED_TRACE(rate);
        const SimdPath path = GetParam();
        setSimdPath(SimdPath::scalar);
        const Rendered expected = renderScene(bank, rate, 40);
        setSimdPath(path);
        const Rendered got = renderScene(bank, rate, 40);

        // Every channel that plays is heard at its meter, so each one's strip
        // and sends count in the comparison.
        for (int c = 0; c < 16; ++c) {
            if (channelPrograms[c] < 0) continue;
            EXPECT_GT(expected.levels[c][0] + expected.levels[c][1], 1e-3f) << "channel " << c;
        }
        ASSERT_EQ(got.samples.size(), expected.samples.size());
        size_t first = got.samples.size();
        for (size_t i = 0; i < got.samples.size() && first == got.samples.size(); ++i)
            if (std::memcmp(&got.samples[i], &expected.samples[i], sizeof(float)) != 0) first = i;
        EXPECT_EQ(first, got.samples.size()) << "first difference at frame " << first / 2;
        EXPECT_EQ(std::memcmp(got.levels, expected.levels, sizeof got.levels), 0) << "channel meters differ";
    }
}

INSTANTIATE_ON_EVERY_SIMD_PATH(ChainedChannels);

} // namespace
