#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/units/DcFilter.h"

#include "tests/SimdPathTest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

using Params = std::array<float, 7>; // wet, feedback, left, right, rate, depth, phase offset

// A unit on its own pair of lines, driven in engine-sized blocks.
struct DelayRig {
    std::vector<float> left, right;
    ModulatedDelay unit{};

    explicit DelayRig(int32_t mask, const Params& q) : left(mask + 1, 0.0f), right(mask + 1, 0.0f) {
        unit.setRate(RateConstants::forRate(44100));
        unit.attach(left.data(), right.data(), mask);
        unit.reset();
        unit.setParams(q.data());
    }

    // Runs a stereo signal through processChannel in blocks of 128 frames.
    std::vector<float> channel(std::vector<float> stereo) {
        const int32_t frames = static_cast<int32_t>(stereo.size() / 2);
        for (int32_t at = 0; at < frames; at += 128)
            unit.processChannel(stereo.data() + 2 * at, std::min(128, frames - at));
        return stereo;
    }

    // Runs a mono send through processSend into a zeroed stereo mix.
    std::vector<float> send(const std::vector<float>& mono) {
        const int32_t frames = static_cast<int32_t>(mono.size());
        std::vector<float> mix(2 * mono.size(), 0.0f);
        for (int32_t at = 0; at < frames; at += 128)
            unit.processSend(mono.data() + at, mix.data() + 2 * at, std::min(128, frames - at));
        return mix;
    }
};

// Frame at which one side of an interleaved output first exceeds 0.5.
int32_t firstAbove(const std::vector<float>& stereo, int32_t side) {
    for (size_t i = 0; i < stereo.size() / 2; ++i)
        if (stereo[2 * i + side] > 0.5f) return static_cast<int32_t>(i);
    return -1;
}

std::vector<float> stereoImpulse(int32_t frames) {
    std::vector<float> s(2 * frames, 0.0f);
    s[0] = s[1] = 1.0f;
    return s;
}

TEST(ModulatedDelay, ReadPositionsWithoutSweep) {
    struct Case {
        int32_t mask;
        float q2, q3;
        int32_t leftDelay, rightDelay;
    };
    const Case cases[] = {
        {2047, 0.0f, 0.0f, 2047, 2048},     // both offsets 0: the oldest slots
        {2047, 0.125f, 0.125f, 2048, 1},    // offset 1: the left side wraps to the whole line
        {2047, 0.25f, 0.25f, 1, 2},         // offset 2
        {2047, 1.0f, 1.0f, 7, 8},           // one step of q is 8 samples on a channel
        {2047, 128.0f, 128.0f, 1023, 1024}, // largest offset
        {32767, 0.0f, 0.0f, 32767, 32768},  // global lines
        {32767, 1.0f, 3.0f, 247, 744},      // one step is 248 samples on the global delay
        {32767, 128.0f, 128.0f, 31743, 31744},
    };
    for (const Case& c : cases) {
        const Params q = {128, 64, c.q2, c.q3, 64, 0, 64};
        const int32_t frames = c.mask + 130;
        DelayRig channelRig(c.mask, q);
        const auto out = channelRig.channel(stereoImpulse(frames));
        EXPECT_EQ(firstAbove(out, 0), c.leftDelay) << c.mask << " " << c.q2;
        EXPECT_EQ(firstAbove(out, 1), c.rightDelay) << c.mask << " " << c.q3;
        // Without a sweep the fraction is 0 and the impulse comes back whole.
        if (c.leftDelay < frames) {
            EXPECT_EQ(out[2 * c.leftDelay], 1.0f + denormalGuard);
        }

        DelayRig sendRig(c.mask, q);
        std::vector<float> mono(frames, 0.0f);
        mono[0] = 1.0f;
        const auto mix = sendRig.send(mono);
        EXPECT_EQ(firstAbove(mix, 0), c.leftDelay) << "send " << c.mask;
        EXPECT_EQ(firstAbove(mix, 1), c.rightDelay) << "send " << c.mask;
    }
}

TEST(ModulatedDelay, WetAmountAtOffAndFullyInverted) {
    std::vector<float> signal(2 * 300);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.001f * static_cast<float>(i % 37) - 0.01f;

    // q0 = 64: the signal passes bit for bit (no guard offset) and nothing moves.
    DelayRig off(2047, {64, 100, 10, 20, 90, 50, 30});
    off.unit.lfoPhase = 12345;
    EXPECT_EQ(off.channel(signal), signal);
    EXPECT_EQ(off.unit.writePos, 0);
    EXPECT_EQ(off.unit.lfoPhase, 12345u);
    for (float v : off.left) ASSERT_EQ(v, 0.0f);
    for (float v : off.right) ASSERT_EQ(v, 0.0f);
    std::vector<float> mix(2 * 300, 0.25f);
    off.unit.processSend(signal.data(), mix.data(), 300);
    for (float v : mix) ASSERT_EQ(v, 0.25f);

    // q0 = 0: wet -1, dry 0: only the delayed signal, inverted.
    DelayRig inverted(2047, {0, 64, 1, 1, 64, 0, 64});
    const auto out = inverted.channel(stereoImpulse(20));
    EXPECT_NEAR(out[0], 0.0f, 1e-5f); // no dry path
    EXPECT_NEAR(out[1], 0.0f, 1e-5f);
    EXPECT_EQ(out[2 * 7], -(1.0f + denormalGuard));
    EXPECT_EQ(out[2 * 8 + 1], -(1.0f + denormalGuard));

    // q0 = 96: half wet, half dry.
    DelayRig half(2047, {96, 64, 1, 1, 64, 0, 64});
    const auto mixed = half.channel(stereoImpulse(20));
    EXPECT_NEAR(mixed[0], 0.5f, 1e-5f);
    EXPECT_NEAR(mixed[2 * 7], 0.5f, 1e-5f);
}

TEST(ModulatedDelay, FullFeedbackRecirculatesWithoutLoss) {
    DelayRig rig(2047, {128, 128, 1, 1, 64, 0, 64});
    const auto out = rig.channel(stereoImpulse(8 * 200 + 1));
    for (int32_t k = 1; k <= 200; ++k) {
        // Right echoes every 8 frames, left every 7; each pass also carries
        // the guard offset once more.
        ASSERT_NEAR(out[2 * (8 * k) + 1], 1.0f + static_cast<float>(k) * denormalGuard, 1e-5f) << k;
        ASSERT_NEAR(out[2 * (7 * k)], 1.0f + static_cast<float>(k) * denormalGuard, 1e-5f) << k;
        ASSERT_LT(out[2 * (8 * k) - 1], 0.01f) << k; // nothing in between
    }

    DelayRig halfRig(2047, {128, 96, 1, 1, 64, 0, 64});
    const auto decayed = halfRig.channel(stereoImpulse(8 * 10 + 1));
    for (int32_t k = 1; k <= 10; ++k)
        EXPECT_NEAR(decayed[2 * (8 * k) + 1], 1.0f / static_cast<float>(1 << (k - 1)), 1e-4f) << k;
}

TEST(ModulatedDelay, LfoRateAndPhaseOffsetSettings) {
    struct Case {
        int32_t rate;
        float q4, q6;
        uint32_t step, offset;
    };
    const Case cases[] = {
        {44100, 128, 64, 1973916u, 0u},         // about 20.27 Hz
        {44100, 0, 0, 1928u, 0x80000000u},      // ten octaves lower, opposite sweep
        {44100, 64, 128, 61685u, 0x80000000u},  // 2^-5 of the top
        {88200, 128, 96, 986958u, 0x40000000u}, // same rate in Hz at twice the sample rate
    };
    for (const Case& c : cases) {
        DelayRig rig(2047, {128, 64, 0, 0, c.q4, 0, c.q6});
        rig.unit.setRate(RateConstants::forRate(c.rate));
        rig.unit.setParams(std::array<float, 7>{128, 64, 0, 0, c.q4, 0, c.q6}.data());
        EXPECT_EQ(rig.unit.lfoStep, c.step) << c.q4 << " at " << c.rate;
        EXPECT_EQ(rig.unit.lfoPhaseOffset, c.offset) << c.q6;
    }
}

// With a ramp as input, the output tells the delay of every frame, fraction
// included. The delay must follow a triangle of the LFO phase between the base
// offset and offset + depth, with the left side one sample shorter.
TEST(ModulatedDelay, SweepFollowsTheTriangleOnBothSides) {
    for (float q6 : {64.0f, 0.0f, 32.0f}) {
        DelayRig rig(2047, {128, 64, 64, 32, 128, 128, q6});
        const ModulatedDelay& u = rig.unit;
        ASSERT_EQ(u.depth, 1023u);
        const int32_t frames = 8192;
        std::vector<float> ramp(2 * frames);
        for (int32_t n = 0; n < frames; ++n) ramp[2 * n] = ramp[2 * n + 1] = static_cast<float>(n) / 4096.0f;
        const auto out = rig.channel(ramp);

        auto triangle01 = [](uint32_t phase) {
            const double x = static_cast<double>(phase) / 4294967296.0;
            return x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
        };
        double minLeft = 1e9, maxLeft = 0;
        for (int32_t n = 1600; n < frames; ++n) {
            const uint32_t phase = static_cast<uint32_t>(n) * u.lfoStep;
            const double in = static_cast<double>(n) / 4096.0 + denormalGuard;
            const double leftDelay = (in - out[2 * n]) * 4096.0;
            const double rightDelay = (in - out[2 * n + 1]) * 4096.0;
            const double expectLeft = u.leftOffset + 1023.0 * triangle01(phase) - 1.0;
            const double expectRight = u.rightOffset + 1023.0 * triangle01(phase + u.lfoPhaseOffset);
            ASSERT_NEAR(leftDelay, expectLeft, 0.01) << "frame " << n << " q6 " << q6;
            ASSERT_NEAR(rightDelay, expectRight, 0.01) << "frame " << n << " q6 " << q6;
            minLeft = std::min(minLeft, leftDelay);
            maxLeft = std::max(maxLeft, leftDelay);
        }
        // Several LFO cycles: the sweep spans the whole depth.
        EXPECT_NEAR(minLeft, 512.0 - 1.0, 1.0);
        EXPECT_NEAR(maxLeft, 512.0 + 1023.0 - 1.0, 1.0);
    }
}

TEST(ModulatedDelay, OffFreezesLinesAndLfoUntilSwitchedOn) {
    const Params on = {110, 100, 20, 30, 110, 60, 20};
    Params off = on;
    off[0] = 64;
    std::vector<float> blocks[3];
    for (int b = 0; b < 3; ++b) {
        blocks[b].resize(2 * 128);
        for (size_t i = 0; i < blocks[b].size(); ++i)
            blocks[b][i] = 0.3f * bipolarFromSeed(lcgNext(static_cast<uint32_t>(1000 * b + i)));
    }

    DelayRig straight(2047, on);
    std::vector<float> expected[3];
    for (int b = 0; b < 3; ++b) expected[b] = straight.channel(blocks[b]);

    DelayRig paused(2047, on);
    EXPECT_EQ(paused.channel(blocks[0]), expected[0]);
    paused.unit.setParams(off.data());
    const std::vector<float> other(2 * 128, 0.7f);
    EXPECT_EQ(paused.channel(other), other);
    EXPECT_EQ(paused.channel(other), other);
    paused.unit.setParams(on.data());
    EXPECT_EQ(paused.channel(blocks[1]), expected[1]);
    EXPECT_EQ(paused.channel(blocks[2]), expected[2]);
}

// The output DC filter inside the delay's loop (a lone channel's strip) must
// give what the filter and then the delay give block after block: every
// sample, both lines, the sweep and the filter's state. Settings with the
// delay on, with short lines whose reads meet this block's writes, and off
// (the filter alone), over odd block lengths.
TEST(ModulatedDelay, DcFilterInsideTheLoopMatchesTheFilterThenTheDelay) {
    const Params settings[] = {
        {110, 100, 20, 30, 110, 60, 20}, {20, 10, 0, 0, 127, 127, 100}, {64, 90, 5, 9, 40, 0, 64}};
    for (const Params& q : settings) {
        DelayRig apart(2047, q), together(2047, q);
        DcFilter dcApart{}, dcTogether{};
        dcApart.setRate(RateConstants::forRate(44100));
        dcApart.reset();
        dcTogether = dcApart;
        int32_t at = 0;
        for (int32_t n : {128, 37, 1, 128, 280, 64}) {
            std::vector<float> expected(2 * n), got;
            for (int32_t i = 0; i < 2 * n; ++i)
                expected[i] =
                    0.8f * bipolarFromSeed(lcgNext(static_cast<uint32_t>(7 * (at + i) + 3))) + 0.25f;
            got = expected;
            dcApart.processStereo(expected.data(), expected.data(), n);
            apart.unit.processChannel(expected.data(), n);
            together.unit.processChannelAfterDc(got.data(), n, dcTogether);
            for (int32_t i = 0; i < 2 * n; ++i)
                ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(float)), 0)
                    << "wet " << q[0] << ", frame " << at + i / 2 << (i % 2 ? " right" : " left");
            at += n;
        }
        EXPECT_EQ(apart.left, together.left);
        EXPECT_EQ(apart.right, together.right);
        EXPECT_EQ(apart.unit.writePos, together.unit.writePos);
        EXPECT_EQ(apart.unit.lfoPhase, together.unit.lfoPhase);
        EXPECT_EQ(std::memcmp(&dcApart, &dcTogether, sizeof(DcFilter)), 0) << "wet " << q[0];
    }
}

// The vector paths run frames side by side where no frame reads what an
// earlier frame of its vector writes. They must give the frames one by one
// (the scalar path) bit for bit: every sample, both lines, the write position,
// the LFO and the DC filter's state, through all three loops, over odd block
// lengths and past the lines' wrap. The settings sit on both sides of where
// four and eight frames fit (the shortest read distance, and the longest one
// reaching the frame's own slot), with sweeps standing nearly still and
// sweeps that jump between frames.
class ModulatedDelayPaths : public SimdPathTest {};

TEST_P(ModulatedDelayPaths, VectorsGiveTheFramesOneByOne) {
    struct Case {
        int32_t mask;
        Params q; // wet, feedback, left, right, rate, depth, phase offset
    };
    const Case cases[] = {
        {2047, {100, 90, 20, 30, 60, 50, 80}},      // a chorus: the sweep moves a slot every few vectors
        {2047, {110, 100, 40, 40, 128, 128, 20}},   // the fastest, deepest sweep: reads jump
        {2047, {20, 10, 30, 2, 127, 127, 100}},     // inverted wet and feedback
        {2047, {90, 120, 1.125f, 1, 64, 0, 64}},    // nearest reads 9 slots back: eight frames fit
        {2047, {90, 120, 1, 0.875f, 64, 0, 64}},    // 8 back: four fit, eight do not
        {2047, {90, 120, 0.625f, 0.5f, 64, 0, 64}}, // 5 back: four fit
        {2047, {90, 120, 0.5f, 0.375f, 64, 0, 64}}, // 4 back: neither
        {2047, {90, 110, 129, 128.875f, 128, 127.25f, 64}}, // farthest reads reach the own slot
        {2047, {90, 110, 129.125f, 129, 128, 127.25f, 64}}, // one slot beyond
        {32767, {100, 100, 10, 12, 50, 100, 70}},           // the global lines
    };
    const int32_t blocks[] = {128, 37, 1, 128, 280, 64, 7, 256, 500, 300, 1024, 3};
    for (const Case& c : cases) {
        const int32_t frames = 2 * (c.mask + 1) + 700;
        std::vector<float> signal(2 * frames);
        for (int32_t i = 0; i < 2 * frames; ++i)
            signal[i] = 0.8f * bipolarFromSeed(lcgNext(static_cast<uint32_t>(5 * i + c.mask))) + 0.1f;

        // The three loops on one path: channel, channel after the DC filter, send.
        struct Run {
            DelayRig channel, afterDc, send;
            DcFilter dc{};
            std::vector<float> outChannel, outAfterDc, outSend;
        };
        const auto run = [&](SimdPath path) {
            const SimdPath saved = simdPath();
            setSimdPath(path);
            Run r{DelayRig(c.mask, c.q), DelayRig(c.mask, c.q), DelayRig(c.mask, c.q), {}, {}, {}, {}};
            r.dc.setRate(RateConstants::forRate(44100));
            r.dc.reset();
            r.outChannel = r.outAfterDc = signal;
            std::vector<float> mono(frames);
            for (int32_t i = 0; i < frames; ++i) mono[i] = signal[2 * i];
            r.outSend.assign(2 * frames, 0.25f);
            for (int32_t at = 0, b = 0; at < frames; ++b) {
                const int32_t n = std::min(blocks[b % std::size(blocks)], frames - at);
                r.channel.unit.processChannel(r.outChannel.data() + 2 * at, n);
                if (b == 4) expectUpperHalvesClear("channel");
                r.afterDc.unit.processChannelAfterDc(r.outAfterDc.data() + 2 * at, n, r.dc);
                if (b == 4) expectUpperHalvesClear("after DC");
                r.send.unit.processSend(mono.data() + at, r.outSend.data() + 2 * at, n);
                if (b == 4) expectUpperHalvesClear("send");
                at += n;
            }
            setSimdPath(saved);
            return r;
        };
        const Run expected = run(SimdPath::scalar);
        const Run got = run(simdPath());
        const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
            return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
        };
        const auto sameRig = [&](const DelayRig& a, const DelayRig& b) {
            return same(a.left, b.left) && same(a.right, b.right) && a.unit.writePos == b.unit.writePos &&
                   a.unit.lfoPhase == b.unit.lfoPhase;
        };
        const std::string at = "mask " + std::to_string(c.mask) + ", offsets " +
                               std::to_string(got.channel.unit.leftOffset) + "/" +
                               std::to_string(got.channel.unit.rightOffset) + ", depth " +
                               std::to_string(got.channel.unit.depth);
        EXPECT_TRUE(same(got.outChannel, expected.outChannel)) << "channel, " << at;
        EXPECT_TRUE(sameRig(got.channel, expected.channel)) << "channel, " << at;
        EXPECT_TRUE(same(got.outAfterDc, expected.outAfterDc)) << "after DC, " << at;
        EXPECT_TRUE(sameRig(got.afterDc, expected.afterDc)) << "after DC, " << at;
        EXPECT_EQ(std::memcmp(&got.dc, &expected.dc, sizeof(DcFilter)), 0) << at;
        EXPECT_TRUE(same(got.outSend, expected.outSend)) << "send, " << at;
        EXPECT_TRUE(sameRig(got.send, expected.send)) << "send, " << at;
    }
}

INSTANTIATE_ON_EVERY_SIMD_PATH(ModulatedDelayPaths);

} // namespace
