// The effect units against tables worked out from their written formulas by
// tests/formulas/expected_values.py (section named above each table): the
// bass boost's response at several frequencies, the compressor's detector
// levels and gains for steady inputs, and the reverb's line lengths, gains
// and coefficients.
#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/effects/BassBoost.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/Reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

::testing::AssertionResult close(float actual, double expected, double relative, double floor = 1e-9) {
    const double error = std::fabs(double(actual) - expected);
    if (error <= relative * std::fabs(expected) + floor) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << expected << " (error " << error << ")";
}

class EffectFormulas : public ::testing::Test {
  protected:
    FpModeGuard guard;
};

// Section "bass_boost": the magnitude of the shelf's response, measured on a
// steady sine in both channels (the left in phase, the right inverted).
TEST_F(EffectFormulas, BassBoostResponseAcrossFrequencies) {
    const struct {
        float amount;
        double hz, gain;
    } table[] = {
        {32, 25, 1.41382818},    {32, 75, 1.38520692},    {32, 150, 1.18920712},  {32, 300, 1.02093349},
        {32, 1000, 1.00017773},  {32, 5000, 1.00000024},  {64, 25, 1.99884421},   {64, 75, 1.91486305},
        {64, 150, 1.41421356},   {64, 300, 1.04444666},   {64, 1000, 1.00037702}, {64, 5000, 1.00000051},
        {128, 25, 3.99422746},   {128, 75, 3.60558928},   {128, 150, 2},          {128, 300, 1.10935362},
        {128, 1000, 1.00094239}, {128, 5000, 1.00000128},
    };
    // One second after a second of settling: every frequency of the table
    // fits a whole number of cycles into the measurement.
    const int settle = 44100, measure = 44100;
    for (const auto& row : table) {
        BassBoost unit{};
        unit.setRate(RateConstants::forRate(44100));
        unit.setParams(row.amount);
        std::vector<float> block(2 * 128);
        double sumSin = 0, sumCos = 0, sumSinR = 0, sumCosR = 0;
        for (int at = 0; at < settle + measure; at += 128) {
            for (int i = 0; i < 128; ++i) {
                const float x = 0.25f * float(std::sin(2 * M_PI * row.hz * (at + i) / 44100.0));
                block[2 * i] = x;
                block[2 * i + 1] = -x;
            }
            unit.process(block.data(), 128);
            for (int i = 0; i < 128; ++i) {
                if (at + i < settle || at + i >= settle + measure) continue;
                const double w = 2 * M_PI * row.hz * (at + i) / 44100.0;
                sumSin += block[2 * i] * std::sin(w);
                sumCos += block[2 * i] * std::cos(w);
                sumSinR -= block[2 * i + 1] * std::sin(w);
                sumCosR -= block[2 * i + 1] * std::cos(w);
            }
        }
        const double left = 2 * std::hypot(sumSin, sumCos) / measure / 0.25;
        const double right = 2 * std::hypot(sumSinR, sumCosR) / measure / 0.25;
        EXPECT_NEAR(left, row.gain, 2e-4 * row.gain) << "amount " << row.amount << " at " << row.hz << " Hz";
        EXPECT_NEAR(right, row.gain, 2e-4 * row.gain) << "amount " << row.amount << " at " << row.hz << " Hz";
    }
}

// Section "compressor": square waves (the sign alternating every frame) of
// known amplitude per side; after the RMS window has filled, the detector
// levels and the output amplitudes with instant attack and release.
TEST_F(EffectFormulas, CompressorLevelsAndGainsForSteadyInputs) {
    const struct {
        float detector, unlinked, makeup, threshold, ratio, gain, left, right;
        double levelLeft, levelRight, outLeft, outRight;
    } table[] = {
        {1, 0, 0, 64, 64, 64, 0.5f, 0.5f, 2, 2, 0.333333333, 0.333333333},
        {1, 0, 1, 64, 127, 64, 0.5f, 0.1f, 1.2, 1.2, 1.66883963, 0.333767927},
        {1, 1, 0, 64, 64, 72, 0.5f, 0.1f, 2, 0.4, 0.471404521, 0.141421356},
        {2, 0, 0, 64, 64, 64, 0.5f, 0.5f, 2, 2, 0.333333333, 0.333333333},
        {2, 1, 1, 80, 100, 56, 0.6f, 0.2f, 1.0090757, 0.336358566, 0.708500723, 0.237841423},
        {2, 0, 0, 96, 64, 64, 0.3f, 0.3f, 0.212132034, 0.212132034, 0.3, 0.3},
    };
    for (const auto& row : table) {
        auto unit = std::make_unique<Compressor>();
        unit->reset();
        const float r[9] = {row.detector, row.unlinked, row.makeup, 1, row.threshold, row.ratio, 0, 0,
                            row.gain};
        unit->setParams(r);
        std::vector<float> block(2 * 128), detector(2 * maxBlockFrames);
        for (int b = 0; b < 100; ++b) { // 12,800 frames: the 8192-frame window is full
            for (int i = 0; i < 128; ++i) {
                const float sign = i % 2 ? -1.0f : 1.0f;
                block[2 * i] = sign * row.left;
                block[2 * i + 1] = sign * row.right;
            }
            unit->process(block.data(), 128, detector.data());
        }
        SCOPED_TRACE(::testing::Message()
                     << "detector " << row.detector << (row.unlinked ? " unlinked" : " linked")
                     << ", threshold " << row.threshold << ", ratio " << row.ratio);
        for (int i = 100; i < 104; ++i) {
            EXPECT_TRUE(close(detector[2 * i], row.levelLeft, 1e-4)) << "left level, frame " << i;
            EXPECT_TRUE(close(detector[2 * i + 1], row.levelRight, 1e-4)) << "right level, frame " << i;
            EXPECT_TRUE(close(std::fabs(block[2 * i]), row.outLeft, 1e-4)) << "left output, frame " << i;
            EXPECT_TRUE(close(std::fabs(block[2 * i + 1]), row.outRight, 1e-4))
                << "right output, frame " << i;
        }
    }
}

// Section "reverb": gains from the decay and the rate, damping, low cut and
// input gain.
TEST_F(EffectFormulas, ReverbSettings) {
    const struct {
        int rate;
        float s[4];
        double gains[6], damping, lowCut, inputGain;
    } table[] = {
        {44100,
         {0, 128, 0, 64},
         {0.999991652, 0.999989572, 0.999988448, 0.999987717, 0.999998595, 0.999999522},
         1,
         0,
         0.5},
        {44100,
         {31, 80, 20, 100},
         {0.991488084, 0.98937857, 0.988240163, 0.987500895, 0.998561919, 0.999510823},
         0.625,
         0.000596046448,
         0.78125},
        {44100,
         {100, 40, 64, 16},
         {0.918367241, 0.899086788, 0.888834018, 0.882232439, 0.985765926, 0.995137534},
         0.3125,
         0.0625,
         0.125},
        {22050,
         {63, 64, 32, 128},
         {0.933899175, 0.918121154, 0.909703784, 0.904273872, 0.988553092, 0.996093282},
         1,
         0.0078125,
         1},
        {48000,
         {127, 100, 127, 1},
         {0.881913996, 0.85472959, 0.84038589, 0.831191738, 0.979067192, 0.992833151},
         0.717773438,
         0.89037377,
         0.0078125},
    };
    for (const auto& row : table) {
        auto r = std::make_unique<Reverb>();
        r->setRate(RateConstants::forRate(row.rate));
        r->reset();
        r->setParams(row.s);
        SCOPED_TRACE(::testing::Message() << row.rate << " Hz, decay " << row.s[0]);
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(close(r->gains[i], row.gains[i], 2e-7)) << "gain " << i;
        EXPECT_TRUE(close(r->damping, row.damping, 2e-7));
        EXPECT_TRUE(close(r->lowCut, row.lowCut, 1e-6));
        EXPECT_TRUE(close(r->inputGain, row.inputGain, 0));
    }
}

// The twelve lines: after n frames each position is n modulo its line's
// length (left combs, left allpasses, right combs, right allpasses).
TEST_F(EffectFormulas, ReverbLineLengths) {
    const int lengths[12] = {1309, 1635, 1811, 1926, 220, 74, 1327, 1631, 1833, 1901, 205, 77};
    auto r = std::make_unique<Reverb>();
    r->setRate(RateConstants::forRate(44100));
    r->reset();
    const float s[4] = {63, 64, 0, 64};
    r->setParams(s);
    std::vector<float> send(128, 0.0f), mix(2 * 128, 0.0f);
    for (int n = 128; n <= 128 * 40; n += 128) {
        r->process(send.data(), mix.data(), 128);
        for (int k = 0; k < 12; ++k)
            ASSERT_EQ(r->positions[k], n % lengths[k]) << "line " << k << " at " << n;
    }
}

} // namespace
