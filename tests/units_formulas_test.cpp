// The voice units against tables worked out from their written formulas by
// tests/formulas/expected_values.py (section named above each table), not
// from the engine's helpers. Tolerances allow for float rounding and for the
// project's own powers of two, nothing more: a constant a little off, a
// swapped term or a lost factor moves a value far outside them.
#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/units/Distortion.h"
#include "synth/units/Envelope.h"
#include "synth/units/Filter.h"
#include "synth/units/Oscillator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Relative closeness with a small absolute floor for values near zero.
::testing::AssertionResult close(float actual, double expected, double relative, double floor = 1e-9) {
    const double error = std::fabs(double(actual) - expected);
    if (error <= relative * std::fabs(expected) + floor) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << expected << " (error " << error << ")";
}

class UnitFormulas : public ::testing::Test {
  protected:
    static constexpr int32_t rate = 44100;
    FpModeGuard guard;
};

// Section "envelope": attack step, decay and release factors, sustain factor.
TEST_F(UnitFormulas, EnvelopeFactors) {
    const struct {
        float p;
        double attack, decay, sustain;
    } table[] = {
        {0, 128, 0, 0.917639884},
        {1, 119.946729, 0.0578279105, 0.918873077},
        {10, 66.8335221, 0.448808708, 0.93004666},
        {32, 16, 0.851349111, 0.957935219},
        {64, 2, 0.977902913, 1},
        {100, 0.192776353, 0.997411647, 1.0495348},
        {127, 0.0333481375, 0.999481749, 1.08828959},
        {128, 0.03125, 0.999511719, 1.08975211},
    };
    for (const auto& row : table) {
        Envelope e{};
        const float p[6] = {row.p, row.p, 100, row.p, row.p, row.p};
        e.setParams(p);
        EXPECT_TRUE(close(e.attackStep, row.attack, 2e-7)) << "attack " << row.p;
        // 1 - 2^x for x near 0: the float power leaves up to an ulp of 1.0 in it.
        EXPECT_TRUE(close(e.decayFactor, row.decay, 2e-7, 1.2e-7)) << "decay " << row.p;
        EXPECT_TRUE(close(e.releaseFactor, row.decay, 2e-7, 1.2e-7)) << "release " << row.p;
        EXPECT_TRUE(close(e.sustainFactor, row.sustain, 2e-7)) << "slope " << row.p;
        EXPECT_EQ(e.sustainLevel, 100.0f);
        EXPECT_EQ(e.gain, row.p / 128.0f);
    }
}

// Section "filters": two-pole frequency and damping, four-pole input and stage
// coefficients and resonance feedback, at two rates.
TEST_F(UnitFormulas, FilterCoefficients) {
    const struct {
        int rate;
        float cutoff, resonance;
        double freq, damp, ladderP, ladderK, ladderFb;
    } table[] = {
        {44100, 0, 0, 0.0009765625, 1, 0.000439405441, 0.999121189, 0},
        {44100, 32, 64, 0.00552427173, 0.5, 0.0024843964, 0.995031207, 7.57820925},
        {44100, 64, 0, 0.03125, 1, 0.0140136719, 0.971972656, 0},
        {44100, 64, 100, 0.03125, 0.21875, 0.0140136719, 0.971972656, 11.6836315},
        {44100, 96, 128, 0.176776695, 0, 0.0779870129, 0.844025974, 13.8642161},
        {44100, 127, 32, 0.947287991, 0.75, 0.381411869, 0.237176262, 2.33498519},
        {44100, 128, 127, 1, 0.0078125, 0.4, 0.2, 9.02890625},
        {22050, 0, 0, 0.001953125, 1, 0.000878715515, 0.998242569, 0},
        {22050, 32, 64, 0.0110485435, 0.5, 0.00496574104, 0.990068518, 7.55647868},
        {22050, 64, 0, 0.0625, 1, 0.0279296875, 0.944140625, 0},
        {22050, 64, 100, 0.0625, 0.21875, 0.0279296875, 0.944140625, 11.4952517},
        {22050, 96, 128, 0.353553391, 0, 0.152849026, 0.694301948, 12.6460692},
        // The rate scale would carry these two past 1; the coefficient is held there.
        {22050, 127, 32, 1, 0.75, 0.4, 0.2, 2.275},
        {22050, 128, 127, 1, 0.0078125, 0.4, 0.2, 9.02890625},
    };
    for (const auto& row : table) {
        Filter twoPole{}, fourPole{};
        twoPole.setRate(RateConstants::forRate(row.rate));
        fourPole.setRate(RateConstants::forRate(row.rate));
        const float p2[3] = {1, row.cutoff, row.resonance}, p4[3] = {6, row.cutoff, row.resonance};
        twoPole.setParams(p2);
        fourPole.setParams(p4);
        SCOPED_TRACE(::testing::Message()
                     << row.rate << " Hz, cutoff " << row.cutoff << ", resonance " << row.resonance);
        EXPECT_TRUE(close(twoPole.freq, row.freq, 2e-7));
        EXPECT_TRUE(close(twoPole.damp, row.damp, 2e-7));
        EXPECT_TRUE(close(fourPole.ladderP, row.ladderP, 5e-7));
        EXPECT_TRUE(close(fourPole.ladderK, row.ladderK, 5e-7, 2e-7));
        EXPECT_TRUE(close(fourPole.ladderFb, row.ladderFb, 1e-6));
    }
}

// Section "noise": the noise mode's first samples after a reset at several
// colors and transpositions (seed 0xDEADBEEF of oscillator 1), simulated in
// single precision from the written recurrence.
TEST_F(UnitFormulas, NoiseModeSamples) {
    const struct {
        float transpose, fine, color, gain;
        double samples[6]; // at 0, 1, 2, 7, 31, 127
    } table[] = {
        {64, 64, 0, 64, {0.179797605, 0.14704743, -0.322413146, -0.238055795, -0.330386579, -0.226289302}},
        {64, 64, 32, 128, {0.185246021, 0.15967603, -0.317462325, -0.264139682, -0.357685357, -0.163158789}},
        {64,
         64,
         64,
         100,
         {0.0883032978, 0.0800016597, -0.144276336, -0.134551361, -0.1790995, -0.0288825016}},
        {90,
         100,
         100,
         64,
         {0.0428574756, 0.0566796735, -0.0385818817, -0.11692664, -0.145530045, 0.109852344}},
        {40,
         10,
         127,
         128,
         {0.00426844275, 0.00639844174, -0.00236644712, -0.0119684469, -0.0131383613, -0.0759961456}},
    };
    const int at[6] = {0, 1, 2, 7, 31, 127};
    for (const auto& row : table) {
        Oscillator o{};
        o.setRate(RateConstants::forRate(rate));
        o.reset(0);
        o.setNote(60); // the noise filter follows the oscillator's own transposition only
        const float p[6] = {4, 0, row.transpose, row.fine, row.color, row.gain};
        o.setParams(p);
        float out[128] = {};
        o.render(out, 128, nullptr, nullptr);
        for (int k = 0; k < 6; ++k)
            EXPECT_TRUE(close(out[at[k]], row.samples[k], 1e-5, 1e-7))
                << "color " << row.color << ", transpose " << row.transpose << ", sample " << at[k];
    }
}

// Section "shaper": drive gain, output gain with the exact arctangent, bias,
// and the outputs for six inputs.
TEST_F(UnitFormulas, ShaperSettingsAndCurve) {
    const struct {
        float drive, amount, color;
        double driveGain, outGain, bias, out[6];
    } table[] = {
        {32,
         128,
         64,
         1,
         1.27323954,
         0,
         {-0.999995434, -0.371101558, 0, 0.590336869, 0.999995434, 1.59032571}},
        {0, 100, 64, 0.25, 3.18905324, 0, {-0.7812637, -0.238732649, 0, 0.39657729, 0.7812637, 2.05214531}},
        {16,
         64,
         80,
         0.5,
         1.07840522,
         0.125,
         {-0.386907026, -0.0269545238, 0.134105951, 0.386907026, 0.602390707, 1.09904909}},
        {64,
         127,
         40,
         4,
         0.748358939,
         -1.5,
         {-1.04092281, -0.910066917, -0.735484222, 0.346976242, 0.890758828, 1.10446122}},
        {128,
         128,
         64,
         64,
         0.643015445,
         0,
         {-0.999999999, -0.976586101, 0, 0.989958594, 0.999999999, 1.00669729}},
        {48,
         90,
         127,
         2,
         0.635077283,
         1.96875,
         {-0.0198397177, 0.596865821, 0.699103421, 0.791232797, 0.840817668, 0.918294983}},
    };
    const float inputs[6] = {-1, -0.3f, 0, 0.5f, 1, 3};
    for (const auto& row : table) {
        Distortion d{};
        d.setRate(RateConstants::forRate(rate));
        d.reset();
        const float p[4] = {1, row.drive, row.amount, row.color};
        d.setParams(p);
        SCOPED_TRACE(::testing::Message()
                     << "drive " << row.drive << ", amount " << row.amount << ", color " << row.color);
        EXPECT_TRUE(close(d.drive, row.driveGain, 2e-7));
        EXPECT_TRUE(close(d.outGain, row.outGain, 3e-7));
        EXPECT_TRUE(close(d.bias, row.bias, 3e-7));
        float x[6];
        for (int k = 0; k < 6; ++k) x[k] = inputs[k];
        d.processMono(x, 6);
        for (int k = 0; k < 6; ++k) EXPECT_TRUE(close(x[k], row.out[k], 2e-6, 1e-7)) << "input " << inputs[k];
    }
}

// Section "ladder": the distortion's four-pole modes in stereo run the left
// and right samples alternately through one filter state (two steps per
// sample, soft clip on the last stage); exact single-precision simulation.
TEST_F(UnitFormulas, StereoLadderModesShareOneState) {
    const struct {
        float mode, cutoff, resonance;
        double out[12];
    } table[] = {
        {10,
         80,
         0,
         {1.08290533e-06, 8.42076479e-05, 0.000334422395, 0.000719011528, 0.00119477604, 0.00176425755,
          0.00245566131, 0.00339981937, 0.00471298024, 0.00635494525, 0.00825097226, 0.0103591308}},
        {10,
         64,
         100,
         {-7.24825713e-06, -1.12855705e-05, -8.34429466e-06, 2.21539358e-06, 2.03385243e-05, 4.72014726e-05,
          8.48826312e-05, 0.00013927948, 0.000217284047, 0.000321702886, 0.000453812128, 0.000615412078}},
        {11,
         96,
         60,
         {0.799759209, -0.552521706, -0.307552636, 0.537586689, -0.315703034, 0.532084882, 0.780009568,
          -0.574908793, -0.333065391, 0.509591162, -0.344526589, 0.504673243}},
    };
    for (const auto& row : table) {
        Distortion d{};
        d.setRate(RateConstants::forRate(rate));
        d.reset();
        const float p[4] = {row.mode, 32, row.cutoff, row.resonance};
        d.setParams(p);
        float x[12];
        for (int i = 0; i < 12; ++i) {
            x[i] = (i / 2) % 3 == 0 ? 0.8f : -0.3f;
            if (i % 2) x[i] = 0.25f - x[i];
        }
        d.processStereo(x, 6);
        for (int i = 0; i < 12; ++i)
            EXPECT_TRUE(close(x[i], row.out[i], 1e-5, 2e-9)) << "mode " << row.mode << ", sample " << i;
    }
}

} // namespace
