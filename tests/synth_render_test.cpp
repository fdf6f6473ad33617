// The render loop: block delivery, output forms, the master chain, meters,
// aux bus direction, voice freeing and the speech channel.
#include "dsp/Numeric.h"
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace dsp;

namespace {

// Globals with every master effect busy, for the delivery tests.
GlobalBytes busyGlobals() {
    // Bytes past the 22 copied below, if the struct has more, keep the defaults that GlobalBytes
    // gives them.
    GlobalBytes g;
    // In order: 4 reverb bytes, 7 global delay bytes, the low and high cut, then 9 compressor
    // bytes that select peak detection, linked sides, makeup on and 5 ms of lookahead.
    const uint8_t bytes[22] = {63, 64,  10, 64, 80, 70, 20,  30, 40, 20, 64,
                               0,  100, 1,  0,  1,  5,  100, 64, 20, 40, 64};
    std::memcpy(g.bytes, bytes, sizeof bytes);
    return g;
}

// Fixture around one bank of four programs, which the tests pick with program changes (0xC0 plus
// the channel). Instances built by start() or playing() begin from the same seeds, so two of them
// given equal events can be compared bit for bit.
class SynthRender : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<PatchBuilder> patches(4);
        // 0: a chorus and reverb send on top of the default sine.
        patches[0]
            .set(patchbyte::reverbSend, 80)
            .set(patchbyte::delaySend, 60)
            .set(patchbyte::channelDelay + patchbyte::Delay::wet, 90)
            .set(patchbyte::channelDelay + patchbyte::Delay::left, 20)
            .set(patchbyte::channelDelay + patchbyte::Delay::depth, 30)
            .set(patchbyte::osc2 + patchbyte::Osc::mode, 1)
            .set(patchbyte::osc2 + patchbyte::Osc::gain, 40);
        // 1: a sender on aux bus 1 that is not heard in the mix itself.
        patches[1].set(patchbyte::bus1Send, 127).set(patchbyte::channelVolume, 0);
        // 2: a listener: silent oscillators, bus 1 returned at full level.
        patches[2].set(patchbyte::osc1 + patchbyte::Osc::mode, 0).set(patchbyte::bus1Return, 127);
        // 3: hard left, release 0.
        patches[3].set(patchbyte::pan, 0).set(patchbyte::env1 + patchbyte::Env::release, 0);
        bank = makeBank(patches);
    }

    // Reseeds on every call, before the instance exists; without that, two instances in one test
    // would not be sure to render the same samples. The globals are set last because the master
    // output stays silent until they arrive.
    std::unique_ptr<SynthInstance> start(const GlobalBytes& globals) {
        useFixedSeeds(7);
        auto s = makeInstance();
        synthInit(s.get(), bank.data(), 44100);
        synthSetGlobals(s.get(), globals.bytes);
        return s;
    }

    // Three held notes. The pair 64, 90 has no status byte of its own and runs on under 0x90, so
    // channel 1 holds keys 60 and 64 and channel 2 holds key 48. Nothing is rendered yet, so the
    // first request starts a fresh block.
    std::unique_ptr<SynthInstance> playing() {
        auto s = start(busyGlobals());
        sendEvents(s.get(), {0x90, 60, 100, 64, 90, 0x91, 48, 100});
        return s;
    }

    // Instances get a pointer to these bytes, so the vector has to outlive them and must not be
    // reassigned while one is in use.
    std::vector<uint8_t> bank;
};

TEST(SynthInstanceSize, FitsTheReservationAndBlockLengthsFollowTheRate) {
    EXPECT_EQ(synthInstanceSize(), sizeof(SynthInstance));
    // The limit is 3 MiB, 3 * 1024 * 1024 bytes.
    EXPECT_LE(synthInstanceSize(), 3145728u);
    std::vector<PatchBuilder> patches(1);
    const std::vector<uint8_t> bank = makeBank(patches);
    auto s = makeInstance();
    // Rates beyond the buffers' reach are taken as the nearest usable one.
    for (auto [rate, length] :
         {std::pair{44100, 128}, {48000, 140}, {96000, 279}, {96468, 280}, {200000, 280}, {0, 1}, {-5, 1}}) {
        // The lengths are 128 * rate / 44100 rounded up: 48000 gives 139.3 and so 140, 96468 gives
        // 279.998 and so 280. Higher rates stay at 280, and zero or negative ones end at a single
        // frame.
        synthInit(s.get(), bank.data(), rate);
        EXPECT_EQ(synthBlockLength(s.get()), length) << rate;
    }
    // The smallest block still renders: no request waits for ever.
    synthSetGlobals(s.get(), GlobalBytes().bytes);
    // The last rate in the loop left blocks of one frame, so 16 frames take 16 whole blocks and
    // nothing is left over.
    renderInterleaved(s.get(), 16);
    EXPECT_EQ(s->blockFramesLeft, 0);
    synthInit(s.get(), bank.data(), 44100);
}

TEST_F(SynthRender, ZeroFramesWritesAndComputesNothing) {
    auto s = playing();
    float sentinel[2] = {5.0f, 6.0f};
    synthRender(s.get(), sentinel, 0, nullptr, 0);
    EXPECT_EQ(sentinel[0], 5.0f);
    // Had a block been computed and none of it delivered, its full 128 frames would be counted
    // here.
    EXPECT_EQ(s->blockFramesLeft, 0);
    EXPECT_EQ(s->voices[0].envelopes[0].state, 1); // no tick has run
}

TEST_F(SynthRender, SplitRequestsGiveTheSameSamples) {
    auto whole = playing();
    auto split = playing();
    std::vector<float> a(2 * 2000), b(2 * 2000);
    synthRender(whole.get(), a.data(), 200, nullptr, 0);
    synthRender(split.get(), b.data(), 100, nullptr, 0);
    // The first request took 100 of the block's 128 frames.
    EXPECT_EQ(split->blockFramesLeft, 28);
    synthRender(split.get(), b.data() + 200, 100, nullptr, 0);
    // The 28 waiting frames went out first, then 72 of a new block: 128 - 72 = 56.
    EXPECT_EQ(split->blockFramesLeft, 56);
    // Odd sizes from there on.
    synthRender(whole.get(), a.data() + 400, 1800, nullptr, 0);
    int32_t done = 200;
    // The sizes add up to 1800 and cover a single frame, one less and one more than a block,
    // exactly two blocks, and requests that span several. None of them starts on a block boundary.
    for (int32_t size : {1, 127, 129, 3, 256, 700, 584}) {
        synthRender(split.get(), b.data() + 2 * done, size, nullptr, 0);
        done += size;
    }
    ASSERT_EQ(done, 2000);
    EXPECT_EQ(a, b);
    float peak = 0.0f;
    for (float x : a) peak = std::fmax(peak, std::fabs(x));
    // Two silent buffers would also compare equal, so the scene has to sound.
    EXPECT_GT(peak, 0.01f);
}

TEST_F(SynthRender, SplitAndInterleavedFormsAndTheAddFlag) {
    auto interleaved = playing();
    auto split = playing();
    auto added = playing();
    const int32_t frames = 1000;
    std::vector<float> ref(2 * frames), left(frames), right(frames), sum(2 * frames, 0.25f);
    synthRender(interleaved.get(), ref.data(), frames, nullptr, 0);
    // A non-null fourth argument selects the split form: the first buffer then takes the left side
    // alone, one float per frame.
    synthRender(split.get(), left.data(), frames, right.data(), 0);
    synthRender(added.get(), sum.data(), frames, nullptr, 1);
    for (int32_t i = 0; i < frames; ++i) {
        EXPECT_EQ(left[i], ref[2 * i]);
        EXPECT_EQ(right[i], ref[2 * i + 1]);
        EXPECT_EQ(sum[2 * i], 0.25f + ref[2 * i]);
        EXPECT_EQ(sum[2 * i + 1], 0.25f + ref[2 * i + 1]);
    }
    // Split form with the add flag.
    auto splitAdded = playing();
    std::vector<float> l2(frames, 1.0f), r2(frames, -1.0f);
    // Flag 7 instead of 1: adding does not depend on the exact non-zero value. The different
    // fills, 1 and -1, keep the two sides apart.
    synthRender(splitAdded.get(), l2.data(), frames, r2.data(), 7);
    for (int32_t i = 0; i < frames; ++i) {
        EXPECT_EQ(l2[i], 1.0f + ref[2 * i]);
        EXPECT_EQ(r2[i], -1.0f + ref[2 * i + 1]);
    }
}

TEST_F(SynthRender, SilentUntilTheGlobalsAreSet) {
    // start() is not used here because it would set the globals.
    useFixedSeeds(7);
    auto s = makeInstance();
    synthInit(s.get(), bank.data(), 44100);
    sendEvents(s.get(), {0x90, 60, 127});
    const std::vector<float> out = renderInterleaved(s.get(), 1024);
    for (float x : out) ASSERT_EQ(x, 0.0f);
    float l, r;
    synthGetChannelLevels(s.get(), 0, &l, &r);
    EXPECT_GT(l, 0.01f); // the channel plays; only the master cut holds it back
    // No new note is sent: the one already held has to become audible through the master cut.
    synthSetGlobals(s.get(), GlobalBytes().bytes);
    const std::vector<float> after = renderInterleaved(s.get(), 1024);
    float peak = 0.0f;
    for (float x : after) peak = std::fmax(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);
}

TEST(MasterCutStage, Coefficients) {
    MasterCut cut{};
    float frame[2] = {0.5f, -0.5f};
    cut.process(frame, 1); // coefficients 0: silence
    EXPECT_EQ(frame[0], 0.0f);
    EXPECT_EQ(frame[1], 0.0f);

    cut.setParams(0.0f, 127.0f);
    // The coefficient is ((value + 1) / 128) squared, so 0 gives 1/16384 and 127 gives exactly 1.
    EXPECT_EQ(cut.lowCutCoefficient, 1.0f / 16384.0f);
    EXPECT_EQ(cut.highCutCoefficient, 1.0f);

    cut = MasterCut{};
    cut.setParams(127.0f, 127.0f); // both 1.0: each output is the input minus the previous input
    const float input[10] = {0.5f, -0.25f, 1.0f, 0.75f, 0.0f, 0.125f, -1.0f, 0.3f, 0.3f, 0.9f};
    float buffer[10];
    std::memcpy(buffer, input, sizeof input);
    cut.process(buffer, 5);
    // The samples are interleaved, so the previous sample of the same side is two places back; the
    // first frame has zeros before it.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], input[i] - (i >= 2 ? input[i - 2] : 0.0f)) << i;
    EXPECT_EQ(cut.highCutLeft, 0.0f); // bypassed

    cut = MasterCut{};
    cut.setParams(0.0f, 63.0f); // high cut 0.25: a one-pole low-pass of the high-passed signal
    float step[2] = {1.0f, 1.0f};
    cut.process(step, 1);
    // The low cut's state starts at 0 and lets the first sample through as 1.0; the high cut then
    // moves from 0 by a quarter of it, as (64 / 128) squared is 0.25.
    EXPECT_EQ(step[0], 0.25f);
}

TEST_F(SynthRender, AuxBusesFlowFromLowerToHigherChannels) {
    // Returns the left level of a listener whose own oscillators are off, so what it reads must
    // come over bus 1. The sender's note comes first in both cases, leaving the channel numbers as
    // the only difference.
    auto listenerLevel = [&](int senderChannel, int listenerChannel) {
        auto s = start(GlobalBytes());
        sendEvents(s.get(), {0xC0 + senderChannel, 1, 0x90 + senderChannel, 60, 127});
        sendEvents(s.get(), {0xC0 + listenerChannel, 2, 0x90 + listenerChannel, 60, 127});
        renderInterleaved(s.get(), 128 * 20);
        float l, r;
        synthGetChannelLevels(s.get(), listenerChannel, &l, &r);
        return l;
    };
    EXPECT_GT(listenerLevel(3, 4), 0.05f);
    // Channel 5 writes to the bus after channel 4 has read it, and its signal must not turn up
    // there a block later either.
    EXPECT_LT(listenerLevel(5, 4), 1e-4f);
}

TEST_F(SynthRender, MetersInBothModes) {
    auto s = playing();
    // Whole blocks only, so that the 128 frames requested next are exactly the block the meter
    // measures.
    renderInterleaved(s.get(), 128 * 10);

    // Mean-square: one block of the master mix, squares summed in frame order.
    synthSetMeterMode(s.get(), 1);
    std::vector<float> block = renderInterleaved(s.get(), 128);
    float sumL = 0.0f, sumR = 0.0f;
    for (int i = 0; i < 128; ++i) {
        sumL += block[2 * i] * block[2 * i];
        sumR += block[2 * i + 1] * block[2 * i + 1];
    }
    float l, r;
    synthGetMasterLevels(s.get(), &l, &r);
    EXPECT_EQ(l, sumL / 128.0f);
    EXPECT_EQ(r, sumR / 128.0f);
    EXPECT_GT(l, 0.0f);

    // Peak: carries over from block to block, falling by 0.9999 per frame.
    synthSetMeterMode(s.get(), 0);
    // The mean-square reading is still stored here and would carry into the peak; clearing it
    // starts the meter and the reference below from the same value.
    s->masterLevels[0] = s->masterLevels[1] = 0.0f;
    float peakL = 0.0f, peakR = 0.0f;
    for (int b = 0; b < 3; ++b) {
        block = renderInterleaved(s.get(), 128);
        for (int i = 0; i < 128; ++i) {
            // The fall applies after the maximum, even on the peak's own frame: a peak of 1.0
            // reads 0.9999 at once and about 0.987 after 128 quieter frames. Swapping the two
            // steps breaks the exact match.
            peakL = std::fmax(peakL, std::fabs(block[2 * i])) * 0.9999f;
            peakR = std::fmax(peakR, std::fabs(block[2 * i + 1])) * 0.9999f;
        }
    }
    synthGetMasterLevels(s.get(), &l, &r);
    EXPECT_EQ(l, peakL);
    EXPECT_EQ(r, peakR);

    // Channels without voices read 0 in either mode; playing ones do not.
    synthGetChannelLevels(s.get(), 0, &l, &r);
    EXPECT_GT(l, 0.0f);
    synthGetChannelLevels(s.get(), 2, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    // The meter is still in peak mode, yet a channel that has lost its voices must read exactly 0
    // after one block, not a decaying peak.
    sendEvents(s.get(), {0xB0, 120, 0});
    renderInterleaved(s.get(), 128);
    synthGetChannelLevels(s.get(), 0, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST_F(SynthRender, AllSoundOffSilencesAllNotesOffReleases) {
    auto s = start(GlobalBytes());
    sendEvents(s.get(), {0x90, 60, 100, 0x91, 60, 100});
    renderInterleaved(s.get(), 128 * 4);
    sendEvents(s.get(), {0xB0, 120, 0, 0xB1, 123, 0});
    renderInterleaved(s.get(), 128);
    std::vector<int32_t> counts(17);
    synthGetVoiceCounts(s.get(), counts.data());
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 1); // releasing, still sounding
    float l, r;
    synthGetChannelLevels(s.get(), 1, &l, &r);
    EXPECT_GT(l, 0.01f);
    // Voice 1 holds channel 2's note: controller 123 only closed its gate, while 120 took channel
    // 1's voice away.
    EXPECT_EQ(s->voices[1].gate, 0);
}

TEST_F(SynthRender, VoiceIsFreedWhenEnvelope1Ends) {
    auto s = start(GlobalBytes());
    sendEvents(s.get(), {0xC2, 3, 0x92, 60, 100});
    renderInterleaved(s.get(), 128 * 3);
    sendEvents(s.get(), {0x82, 60, 0});
    std::vector<int32_t> counts(17);
    synthGetVoiceCounts(s.get(), counts.data());
    // The note off alone does not free the voice; that happens while rendering.
    EXPECT_EQ(counts[2], 1);
    // The three blocks before ended on a boundary, so even one frame makes the engine start a new
    // block and run its tick.
    renderInterleaved(s.get(), 1); // release 0: the block start's tick ends the envelope
    synthGetVoiceCounts(s.get(), counts.data());
    EXPECT_EQ(counts[2], 0);
}

TEST_F(SynthRender, ChannelParametersFollowTheLastAssignedVoice) {
    std::vector<PatchBuilder> patches(1);
    patches[0]
        .set(patchbyte::channelVolume, 0)
        .mod(modsource::controller7, 127, patchbyte::channelVolume)
        .mod(modsource::velocity, 127, patchbyte::reverbSend);
    bank = makeBank(patches);
    auto s = start(GlobalBytes());
    // Key 60 at velocity 120 takes voice 0, then key 62 at velocity 64 takes voice 1, which
    // becomes the channel's source.
    sendEvents(s.get(), {0x90, 60, 120, 62, 64});
    renderInterleaved(s.get(), 1);
    // Amount 127 scales by (127 - 64) / 64 = 63/64, and controller 7 stands at 127 without being
    // sent: 127 * 63/64 = 125.015625.
    EXPECT_EQ(s->channelParams[0].values[0], 125.015625f);
    // 64 * 63/64 = 63; voice 0's velocity of 120 would give 118.125.
    EXPECT_EQ(s->channelParams[0].values[5], 63.0f); // voice 1's velocity
    EXPECT_EQ(s->channelStrips[0].gain, 125.015625f / 128.0f * 0.6f);
    // A channel without voices still updates, with voice 0 as its source.
    EXPECT_EQ(s->channelParams[5].values[5], 120.0f * 63.0f / 64.0f);
}

TEST_F(SynthRender, Channel16PassesThroughTheSpeechSynthesizer) {
    // The remaining 255 pointers are null. The array sits outside the lambda, so it outlives each
    // instance that is handed it.
    const char* texts[256] = {"aa"};
    auto levels = [&](int channel) {
        auto s = start(GlobalBytes());
        synthSetSpeechTexts(s.get(), texts);
        sendEvents(s.get(), {0xC0 + channel, 3, 0x90 + channel, 48, 127});
        renderInterleaved(s.get(), 128 * 30);
        std::pair<float, float> lr;
        synthGetChannelLevels(s.get(), channel, &lr.first, &lr.second);
        return lr;
    };
    // Hard-left voices: channel 15 comes out on both sides alike, channel 14 does not.
    const auto speech = levels(15);
    EXPECT_GT(speech.first, 0.0f);
    EXPECT_EQ(speech.first, speech.second);
    const auto plain = levels(14);
    EXPECT_GT(plain.first, 100.0f * plain.second);
}

} // namespace
