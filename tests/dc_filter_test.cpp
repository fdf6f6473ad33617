#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/units/DcFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

constexpr int32_t block = 128;

class DcFilterTest : public ::testing::Test {
  protected:
    static constexpr int32_t rate = 44100;
    FpModeGuard guard;
};

TEST_F(DcFilterTest, ConstantDecaysByTheCoefficient) {
    const float r = 1.0f - 126.0f / 44100.0f;
    DcFilter f{};
    f.setRate(RateConstants::forRate(rate));
    f.reset();
    std::vector<float> buf(8, 0.5f);
    f.processMono(buf.data(), buf.data(), 8);
    float expected = 0.5f;
    for (float v : buf) {
        EXPECT_NEAR(v, expected, 1e-7f);
        expected *= r;
    }
}

TEST_F(DcFilterTest, SilenceStaysExactlyZeroAndTailsFlushToZero) {
    DcFilter f{};
    f.setRate(RateConstants::forRate(rate));
    f.reset();
    std::vector<float> buf(block, 0.0f);
    f.processMono(buf.data(), buf.data(), block);
    for (float v : buf) ASSERT_EQ(v, 0.0f);

    // Tiny states flush to exact zero: the guard swallows them.
    for (float tiny : {0x1p-44f, -0x1p-44f, 0x1p-60f, 0x1p-130f}) {
        f.reset();
        f.lastOutLeft = tiny;
        float x = 0.0f;
        f.processMono(&x, &x, 1);
        EXPECT_EQ(x, 0.0f) << tiny;
        EXPECT_EQ(f.lastOutLeft, 0.0f) << tiny;
    }

    // An impulse tail never reaches denormal magnitudes. (It settles in the
    // rounding dead band of the flush, a few times 2^-42, where a step of R no
    // longer changes the rounded value; it does not grow from there.)
    f.reset();
    std::vector<float> tail(30000, 0.0f);
    tail[0] = 1.0f;
    f.processMono(tail.data(), tail.data(), static_cast<int32_t>(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) ASSERT_NE(std::fpclassify(tail[i]), FP_SUBNORMAL) << i;
    for (size_t i = 15000; i < tail.size(); ++i) ASSERT_LT(std::fabs(tail[i]), 1e-10f) << i;
}

TEST_F(DcFilterTest, StereoSidesAreIndependent) {
    DcFilter f{};
    f.setRate(RateConstants::forRate(rate));
    f.reset();
    std::vector<float> s(2 * block, 0.0f);
    for (int i = 0; i < block; ++i) s[2 * i] = 0.3f + 0.1f * std::sin(0.2f * i);
    std::vector<float> out(2 * block, 5.0f);
    f.processStereo(s.data(), out.data(), block);
    for (int i = 0; i < block; ++i) ASSERT_EQ(out[2 * i + 1], 0.0f) << i;
    EXPECT_EQ(out[0], s[0]);
    EXPECT_EQ(f.lastOutRight, 0.0f);

    // The left side equals a mono run; a mono run leaves the right state alone.
    DcFilter m{};
    m.setRate(RateConstants::forRate(rate));
    m.reset();
    m.lastInRight = 3.0f;
    std::vector<float> left(block);
    for (int i = 0; i < block; ++i) left[i] = s[2 * i];
    m.processMono(left.data(), left.data(), block);
    for (int i = 0; i < block; ++i) ASSERT_EQ(out[2 * i], left[i]) << i;
    EXPECT_EQ(m.lastInRight, 3.0f);
}

} // namespace
