#include "dsp/FpModeGuard.h"
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/Distortion.h"
#include "synth/units/SimdPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

constexpr int32_t block = 128;

class DistortionTest : public ::testing::Test {
  protected:
    static Distortion make(float mode, float drive, float amount, float color) {
        Distortion d{};
        d.setRate(RateConstants::forRate(44100));
        d.reset();
        const float p[4] = {mode, drive, amount, color};
        d.setParams(p);
        return d;
    }

    static float mono(Distortion& d, float x) {
        d.processMono(&x, 1);
        return x;
    }

    static std::vector<float> ramp(int32_t count) {
        std::vector<float> v(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) v[i] = 0.9f * std::sin(0.37f * i) + 0.05f;
        return v;
    }

    FpModeGuard guard;
};

TEST_F(DistortionTest, OffAndUndefinedModesLeaveTheSignal) {
    for (float mode : {0.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f}) {
        Distortion d = make(mode, 100, 100, 100);
        std::vector<float> m = ramp(block), s = ramp(2 * block);
        d.processMono(m.data(), block);
        d.processStereo(s.data(), block);
        EXPECT_EQ(m, ramp(block)) << mode;
        EXPECT_EQ(s, ramp(2 * block)) << mode;
    }
}

TEST_F(DistortionTest, ShaperAndClipperValues) {
    const struct {
        const char* name;
        float mode, drive, amount, color, in, out, tolerance;
    } cases[] = {
        {"shaper unity", 1, 32, 128, 64, 1.0f, 0.999995f, 1e-6f},
        {"shaper zero", 1, 32, 128, 64, 0.0f, 0.0f, 0.0f},
        {"shaper negative", 1, 32, 128, 64, -1.0f, -0.999995f, 1e-6f},
        {"shaper drive 64", 1, 128, 128, 64, 1.0f, fastAtan(64.0f) / static_cast<float>(std::atan(64.0)),
         1e-6f},
        {"shaper saturates", 1, 128, 128, 64, 1e6f, static_cast<float>(std::acos(0.0) / std::atan(64.0)),
         1e-5f},
        {"shaper half level", 1, 32, 64, 64, 1.0f, 0.4999975f, 1e-6f},
        {"clipper limits", 2, 64, 128, 64, 0.5f, 1.0f, 0.0f},
        {"clipper passes", 2, 64, 128, 64, -0.1f, -0.4f, 0.0f},
        {"clipper bias", 2, 32, 100, 0, 0.0f, -100.0f / 128.0f, 0.0f},
        {"clipper by mode 18", 18, 64, 128, 64, -0.1f, -0.4f, 0.0f},
    };
    for (const auto& c : cases) {
        Distortion d = make(c.mode, c.drive, c.amount, c.color);
        EXPECT_NEAR(mono(d, c.in), c.out, c.tolerance) << c.name;
        float stereo[2] = {c.in, c.in};
        d.processStereo(stereo, 1);
        EXPECT_NEAR(stereo[0], c.out, c.tolerance) << c.name;
        EXPECT_EQ(stereo[0], stereo[1]) << c.name;
    }
}

// The shaper's curve as written: two rational pieces of |v| in double, on
// either side of 1, with the sign of v, rounded once to float.
float writtenShaper(float x, float drive, float bias, float outGain) {
    const float v = x * drive + bias;
    const double a = std::fabs(static_cast<double>(v));
    const double sign = std::signbit(v) && v != 0.0f ? -1.0 : 1.0;
    const double w = a * a;
    const double r =
        a < 1.0 ? a * (1.0 + 0.43157974 * w) / (1.0 + 0.76443945 * w + 0.05831938 * (w * w))
                : 1.5707963267948966 + a * (-0.431597974 - w) / (0.05831938 + 0.76443945 * w + w * w);
    return static_cast<float>(sign * r) * outGain;
}

// Every sample of a buffer, whatever its place in it (the buffer is worked
// in vectors of four or eight with a tail), gets the written curve bit for
// bit, mono and stereo, on every vector path, across drives and biases that
// put v on both sides of +-1, and for zeros of both signs and infinities;
// NaNs of both signs stay NaNs.
TEST_F(DistortionTest, ShaperFollowsTheWrittenCurveBitForBit) {
    const SimdPath saved = simdPath();
    const float settings[][3] = {{32, 128, 64}, {127, 90, 0}, {0, 5, 128}, {64, 128, 100}};
    for (SimdPath path : {SimdPath::scalar, SimdPath::sse2, SimdPath::avx2}) {
        if (!simdPathSupported(path)) continue;
        setSimdPath(path);
        for (const auto& p : settings) {
            Distortion d = make(1, p[0], p[1], p[2]);
            std::vector<float> input(2 * 131);
            uint32_t seed = 3;
            for (float& v : input) v = 1.5f * bipolarFromSeed(seed = lcgNext(seed));
            input[5] = 0.0f;
            input[6] = -0.0f;
            input[7] = (1.0f - d.bias) / d.drive; // v at 1 or a rounding away
            input[9] = (-1.0f - d.bias) / d.drive;
            input[10] = std::nextafter(input[7], 0.0f);
            input[12] = INFINITY;
            input[13] = -INFINITY;
            input[14] = 1e30f;
            input[19] = -1e30f;
            input[15] = std::numeric_limits<float>::quiet_NaN();
            input[16] = -std::numeric_limits<float>::quiet_NaN();
            std::vector<float> monoOut(input.begin(), input.begin() + 131), stereoOut = input;
            d.processMono(monoOut.data(), 131);
            d.processStereo(stereoOut.data(), 131);
            // A NaN's sign is the compiler's to choose (a product with -1
            // may become a negation), so a NaN needs only to stay a NaN.
            auto same = [](float out, float expected) {
                return std::isnan(expected) ? std::isnan(out) : floatBits(out) == floatBits(expected);
            };
            for (size_t i = 0; i < input.size(); ++i) {
                const float expected = writtenShaper(input[i], d.drive, d.bias, d.outGain);
                ASSERT_TRUE(same(stereoOut[i], expected))
                    << simdPathName(path) << ": stereo sample " << i << " of " << p[0] << ": " << stereoOut[i]
                    << " for " << expected;
                if (i < 131) {
                    ASSERT_TRUE(same(monoOut[i], expected)) << simdPathName(path) << ": mono sample " << i
                                                            << ": " << monoOut[i] << " for " << expected;
                }
            }
        }
    }
    setSimdPath(saved);
}

// The drive set while a filter mode or the rate reducer ran is in force as
// soon as the mode turns to one that uses it: 2^((drive - 32) / 16).
TEST_F(DistortionTest, DriveChangedInAnotherModeTakesEffectWithTheMode) {
    for (float before : {4.0f, 10.0f, 0.0f}) {
        Distortion d = make(before, 32, 128, 64);
        const float moved[4] = {before, 80, 128, 64};
        d.setParams(moved);
        const float clipper[4] = {2, 80, 128, 64};
        d.setParams(clipper);
        EXPECT_EQ(d.drive, 8.0f) << before;
        EXPECT_EQ(mono(d, 0.1f), 0.8f) << before;
    }
}

TEST_F(DistortionTest, CrusherQuantisesAndMasks) {
    const struct {
        const char* name;
        float drive, amount, color, in, out;
    } cases[] = {
        {"16 bits keeps 0.5", 32, 0, 0, 0.5f, 0.5f},
        {"full scale limited", 32, 0, 0, 1.0f, 32767.0f / 32768.0f},
        {"negative limited", 32, 0, 0, -1.5f, -32767.0f / 32768.0f},
        {"coarse grid", 32, 1, 0, 0.5f, 64.0f * 257.0f / 32768.0f},
        {"mask flips bit 9", 32, 0, 1, 0.5f, (16384.0f + 512.0f) / 32768.0f},
        {"mask on a set bit", 32, 0, 1, 0.515625f, (16896.0f - 512.0f) / 32768.0f},
        {"mask on negative", 32, 0, 1, -0.5f, -15872.0f / 32768.0f},
        {"drive scales first", 48, 0, 0, 0.25f, 0.5f},
    };
    for (const auto& c : cases) {
        Distortion d = make(3, c.drive, c.amount, c.color);
        EXPECT_EQ(mono(d, c.in), c.out) << c.name;
    }
    Distortion d = make(3, 32, 0, 0);
    EXPECT_EQ(d.crushStep, 1);
    EXPECT_EQ(d.crushMask, 0);
    d = make(3, 32, 127, 3);
    EXPECT_EQ(d.crushStep, 256 * 127 + 1);
    EXPECT_EQ(d.crushMask, 3 * 512);
}

TEST_F(DistortionTest, SampleAndHold) {
    // Amount 128: a step of 0, so after a reset the output stays 0.
    Distortion frozen = make(4, 64, 128, 0);
    std::vector<float> m = ramp(4 * block);
    frozen.processMono(m.data(), 4 * block);
    for (float v : m) ASSERT_EQ(v, 0.0f);

    // Amount 64: a new sample every 32 frames, the same frames on both sides.
    Distortion d = make(4, 0, 64, 0);
    EXPECT_EQ(d.holdStep, 1u << 27);
    std::vector<float> s(2 * block);
    for (int i = 0; i < block; ++i) s[2 * i] = 1.0f + i, s[2 * i + 1] = -1.0f - i;
    d.processStereo(s.data(), block);
    for (int i = 0; i < block; ++i) {
        const int taken = (i + 1) / 32 * 32 - 1; // frames 31, 63, ... carry out of the accumulator
        const float left = taken < 0 ? 0.0f : 1.0f + taken, right = taken < 0 ? 0.0f : -1.0f - taken;
        ASSERT_EQ(s[2 * i], left) << i;
        ASSERT_EQ(s[2 * i + 1], right) << i;
    }
    // Mono holds the same way and keeps the accumulator across calls.
    Distortion a = make(4, 0, 64, 0), b = make(4, 0, 64, 0);
    std::vector<float> whole = ramp(block), split = ramp(block);
    a.processMono(whole.data(), block);
    b.processMono(split.data(), 50);
    b.processMono(split.data() + 50, block - 50);
    EXPECT_EQ(whole, split);
}

TEST_F(DistortionTest, FilterModesBorrowTheFilter) {
    for (float mode = 5; mode <= 11; ++mode) {
        Distortion d = make(mode, 0, 70, 40);
        EXPECT_EQ(d.filterA.mode, static_cast<int32_t>(mode) - 4);
        EXPECT_EQ(d.filterB.mode, static_cast<int32_t>(mode) - 4);
        Filter reference{};
        reference.setRate(RateConstants::forRate(44100));
        reference.reset();
        const float p[3] = {mode - 4, 70, 40};
        reference.setParams(p);
        std::vector<float> m = ramp(block), expected = ramp(block);
        d.processMono(m.data(), block);
        reference.process(expected.data(), expected.data(), block);
        EXPECT_EQ(m, expected) << mode;
    }
}

// Through a run of set-ups that changes modes, cutoffs and resonances (the
// four-pole kinds keeping the two-pole coefficients of an earlier set-up),
// both filters hold exactly the coefficients of a filter that had the same
// set-ups itself, unbatched; also when the distortion's set-ups go through
// a batch that runs after each.
TEST_F(DistortionTest, BothFiltersFollowTheirSetUps) {
    for (bool batched : {false, true}) {
        const float settings[][4] = {{6, 0, 70, 40},  {6, 0, 70, 90},   {10, 0, 70, 90}, {11, 0, 30, 90},
                                     {7, 0, 30, 10},  {9, 0, 100, 10},  {1, 0, 100, 10}, {10, 0, 100, 127},
                                     {8, 0, 12, 127}, {11, 0, 12, 127}, {5, 0, 64, 64}};
        Distortion d{};
        d.setRate(RateConstants::forRate(44100));
        d.reset();
        Filter reference{};
        reference.setRate(RateConstants::forRate(44100));
        SetUpBatch batch;
        for (const auto& p : settings) {
            d.setParams(p, batched ? &batch : nullptr);
            batch.run();
            const int32_t m = static_cast<int32_t>(p[0]);
            if (m < 5 || m > 11) continue;
            const float q[3] = {static_cast<float>(m - 4), p[2], p[3]};
            reference.setParams(q);
            for (const Filter* f : {&d.filterA, &d.filterB}) {
                EXPECT_EQ(f->mode, reference.mode) << p[0] << " " << p[2] << " " << p[3];
                EXPECT_EQ(f->freq, reference.freq) << p[0] << " " << p[2] << " " << p[3];
                EXPECT_EQ(f->damp, reference.damp) << p[0] << " " << p[2] << " " << p[3];
                EXPECT_EQ(f->ladderP, reference.ladderP) << p[0] << " " << p[2] << " " << p[3];
                EXPECT_EQ(f->ladderK, reference.ladderK) << p[0] << " " << p[2] << " " << p[3];
                EXPECT_EQ(f->ladderFb, reference.ladderFb) << p[0] << " " << p[2] << " " << p[3];
            }
        }
    }
}

// Two-pole kinds run each side through its own filter; four-pole kinds run
// the interleaved stream through one.
TEST_F(DistortionTest, StereoFilterModesAndTheirSides) {
    for (float mode = 5; mode <= 11; ++mode) {
        Distortion withLeft = make(mode, 0, 90, 60), silentLeft = make(mode, 0, 90, 60);
        std::vector<float> a(2 * block), b(2 * block);
        for (int i = 0; i < block; ++i) {
            a[2 * i] = 0.5f * std::sin(0.3f * i);
            b[2 * i] = 0.0f;
            a[2 * i + 1] = b[2 * i + 1] = 0.2f * std::sin(0.05f * i);
        }
        withLeft.processStereo(a.data(), block);
        silentLeft.processStereo(b.data(), block);
        bool rightSame = true;
        for (int i = 0; i < block; ++i) rightSame = rightSame && a[2 * i + 1] == b[2 * i + 1];
        EXPECT_EQ(rightSame, mode < 10) << mode;
    }
    // The four-pole stream equals one mono run over the interleaved floats.
    Distortion d = make(10, 0, 90, 60);
    Filter reference = make(10, 0, 90, 60).filterA;
    std::vector<float> s = ramp(2 * block), expected = ramp(2 * block);
    d.processStereo(s.data(), block);
    reference.process(expected.data(), expected.data(), 2 * block);
    EXPECT_EQ(s, expected);
    // A later mono use of the same unit runs with a stride of one again.
    Distortion t = make(5, 0, 90, 60);
    std::vector<float> st = ramp(2 * block);
    t.processStereo(st.data(), block);
    EXPECT_EQ(t.filterA.stride, 2);
    EXPECT_EQ(t.filterB.stride, 2);
    t.reset();
    EXPECT_EQ(t.filterA.stride, 1);
}

} // namespace
