// Channel strip: gain conversions, effect order, sends taken after the chain.
#include "dsp/RateConstants.h"
#include "synth/effects/ChannelStrip.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

constexpr int32_t n = 128;

struct StripFixture : ::testing::Test {
    void SetUp() override {
        lines.assign(2 * 2048, 0.0f);
        strip = std::make_unique<ChannelStrip>();
        strip->modDelay.attach(lines.data(), lines.data() + 2048, 2047);
        strip->setRate(RateConstants::forRate(44100));
        strip->reset();
        // Every effect off: detector 0, wet 64, distortion mode 0, no bass boost.
        for (float& v : c) v = 0.0f;
        c[13] = 64.0f;
        c[14] = 64.0f;
        c[19] = 64.0f;
        c[28] = 64.0f;
        channel.assign(2 * n, 0.0f);
        for (int32_t i = 0; i < n; ++i) {
            channel[2 * i] = 0.5f * static_cast<float>((i % 16) - 8) / 8.0f;
            channel[2 * i + 1] = 0.25f;
        }
        mix.assign(2 * n, 0.0f);
        reverb.assign(n, 0.0f);
        delay.assign(n, 0.0f);
        bus1.assign(2 * n, 0.0f);
        bus2.assign(2 * n, 0.0f);
    }
    StripBuffers buffers() {
        return {channel.data(), mix.data(), reverb.data(), delay.data(), bus1.data(), bus2.data()};
    }
    std::vector<float> lines, channel, mix, reverb, delay, bus1, bus2;
    std::unique_ptr<ChannelStrip> strip;
    float c[29];
};

TEST_F(StripFixture, Conversions) {
    c[0] = 125.015625f;
    c[1] = 32.0f;
    c[2] = 64.0f;
    c[3] = 64.0f;
    c[4] = 128.0f;
    c[5] = 64.0f;
    c[6] = 32.0f;
    c[7] = 0.5f;
    strip->setParams(c);
    const float gain = 125.015625f / 128.0f * 0.6f;
    EXPECT_EQ(strip->gain, gain);
    EXPECT_NEAR(strip->gain, 0.586f, 1e-3f);
    EXPECT_EQ(strip->bus1ReturnGain, 0.25f);
    EXPECT_EQ(strip->bus2ReturnGain, 0.5f);
    EXPECT_EQ(strip->bus1SendGain, 0.5f * 0.6f);
    EXPECT_EQ(strip->bus2SendGain, 1.0f * 0.6f);
    EXPECT_EQ(strip->reverbSendGain, 0.5f * 0.6f * gain);
    EXPECT_EQ(strip->delaySendGain, 0.25f * 0.6f * gain);
    EXPECT_EQ(strip->delayFirst, 0);
    c[7] = 1.5f;
    strip->setParams(c);
    EXPECT_EQ(strip->delayFirst, 2);
}

TEST_F(StripFixture, SendsTakeTheProcessedSignal) {
    c[0] = 100.0f;
    c[3] = 50.0f;
    c[4] = 70.0f;
    c[5] = 90.0f;
    c[6] = 110.0f;
    strip->setParams(c);
    strip->process(n, buffers());
    for (int32_t i = 0; i < n; ++i) {
        const float l = channel[2 * i], r = channel[2 * i + 1];
        EXPECT_EQ(mix[2 * i], l * strip->gain);
        EXPECT_EQ(mix[2 * i + 1], r * strip->gain);
        EXPECT_EQ(reverb[i], (l + r) * strip->reverbSendGain);
        EXPECT_EQ(delay[i], (l + r) * strip->delaySendGain);
        EXPECT_EQ(bus1[2 * i], l * strip->bus1SendGain);
        EXPECT_EQ(bus2[2 * i + 1], r * strip->bus2SendGain);
    }
    // The DC blockers ran: the constant right side has been pulled towards 0.
    EXPECT_LT(channel[2 * (n - 1) + 1], 0.25f);
}

TEST_F(StripFixture, ZeroVolumeStillFeedsTheAuxBuses) {
    c[0] = 0.0f;
    c[3] = 64.0f;
    c[5] = 127.0f;
    c[6] = 127.0f;
    strip->setParams(c);
    mix.assign(2 * n, 1.0f); // skipped sends leave their buffers untouched, not even + 0
    strip->process(n, buffers());
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(mix[2 * i], 1.0f);
        EXPECT_EQ(reverb[i], 0.0f);
        EXPECT_EQ(delay[i], 0.0f);
    }
    EXPECT_NE(bus1[2], 0.0f);
    EXPECT_EQ(bus2[2], 0.0f);
}

TEST_F(StripFixture, ReturnsAddTheBusesBeforeTheChain) {
    std::vector<float> input = channel;
    c[0] = 64.0f;
    c[2] = 128.0f; // bus 2 return at 1.0; bus 1 return 0 ignores bus 1
    strip->setParams(c);
    for (int32_t i = 0; i < 2 * n; ++i) {
        bus1[i] = 100.0f;
        bus2[i] = 0.125f;
    }
    strip->process(n, buffers());
    // Reference: the same strip fed input + bus 2 with no returns.
    std::vector<float> lines2(2 * 2048, 0.0f);
    auto ref = std::make_unique<ChannelStrip>();
    ref->modDelay.attach(lines2.data(), lines2.data() + 2048, 2047);
    ref->setRate(RateConstants::forRate(44100));
    ref->reset();
    c[2] = 0.0f;
    ref->setParams(c);
    for (int32_t i = 0; i < 2 * n; ++i) input[i] += 0.125f;
    std::vector<float> mix2(2 * n, 0.0f), rev2(n), del2(n), b1(2 * n, 100.0f), b2(2 * n, 0.125f);
    ref->process(n, {input.data(), mix2.data(), rev2.data(), del2.data(), b1.data(), b2.data()});
    for (int32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(channel[i], input[i]);
}

TEST_F(StripFixture, EffectOrderFollowsDelayFirst) {
    // A hard clipper and a fully wet delay: the order changes the result.
    c[0] = 64.0f;
    c[9] = 2.0f;   // clipper
    c[10] = 96.0f; // strong drive
    c[13] = 0.0f;  // fully wet, inverted
    c[15] = 2.0f;  // short delays
    c[16] = 2.0f;
    std::vector<float> input = channel;
    auto run = [&](float order) {
        std::vector<float> l(2 * 2048, 0.0f);
        auto st = std::make_unique<ChannelStrip>();
        st->modDelay.attach(l.data(), l.data() + 2048, 2047);
        st->setRate(RateConstants::forRate(44100));
        st->reset();
        c[7] = order;
        st->setParams(c);
        std::vector<float> buf = input, m(2 * n, 0.0f), r(n), d(n), a(2 * n), b(2 * n);
        st->process(n, {buf.data(), m.data(), r.data(), d.data(), a.data(), b.data()});
        return buf;
    };
    const std::vector<float> distortionFirst = run(0.0f);
    EXPECT_EQ(run(0.4f), distortionFirst);
    EXPECT_NE(run(1.0f), distortionFirst);
}

// The set-up is skipped while the parameters stay the same, but never after
// a reset (which sets the compressor's mode) or a change of rate.
TEST_F(StripFixture, SetUpRunsAgainAfterAResetOrARateChange) {
    using namespace patchbyte;
    c[channelCompressor - channelFirst] = 1.0f; // linked peak: mode 0
    c[channelDelay - channelFirst + 4] = 64.0f; // sweep 2^-5 of the top rate
    strip->setParams(c);
    ASSERT_EQ(strip->compressor.mode, 0);
    strip->reset();
    ASSERT_EQ(strip->compressor.mode, 2);
    strip->setParams(c);
    EXPECT_EQ(strip->compressor.mode, 0);

    // 2^-5 * 1973915.5 = 61684.859375 phase units per sample at 44,100 Hz,
    // twice that at 22,050 Hz.
    EXPECT_EQ(strip->modDelay.lfoStep, 61685u);
    strip->setRate(RateConstants::forRate(22050));
    strip->setParams(c);
    EXPECT_EQ(strip->modDelay.lfoStep, 123370u);
}

} // namespace
