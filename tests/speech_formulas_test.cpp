// The speech synthesizer's level gains and resonator coefficients against
// values worked out from the written formulas by
// tests/formulas/expected_values.py (section "speech"), for a few element
// rows, formant shifts and rates.
#include "dsp/FpModeGuard.h"
#include "speech/SpeechSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

::testing::AssertionResult close(float actual, double expected, double relative, double floor) {
    // Computed in double, so that the subtraction adds no float rounding of its own to the error.
    const double error = std::fabs(double(actual) - expected);
    // The floor is an absolute allowance on top of the relative one, for values so small that a
    // relative limit is too strict. With a floor of 0 only the relative limit counts.
    if (error <= relative * std::fabs(expected) + floor) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << expected << " (error " << error << ")";
}

class SpeechFormulas : public ::testing::Test {
  protected:
    // A member of the fixture, so it is constructed before each test body and lasts until the body
    // has ended.
    FpModeGuard guard;
};

// The gain is 2^((level - 70) / 6): level 70 gives 1, and each 6 levels double it. Level 40 gives
// 2^-5 = 0.03125 and level 62 gives 2^(-8/6) = 0.39685.
TEST_F(SpeechFormulas, LevelGains) {
    const struct {
        float level;
        double gain;
    } table[] = {
        {-19, 3.42548233e-05},
        {-16, 4.84436356e-05},
        {0, 0.000307597913},
        {40, 0.03125},
        {62, 0.396850263},
        {70, 1},
        {76, 2},
        {82, 4},
    };
    for (const auto& row : table)
        EXPECT_TRUE(close(SpeechSynth::levelGain(row.level), row.gain, 2e-6, 0)) << "level " << row.level;
}

// Resonators 0 (nasal) to 6 of an element row at rest (no glide): a, b, c of
// each, then the four excitation gains. The a coefficients are small
// differences of numbers near 1, so they are checked against the error that
// float b and c leave in them.
TEST_F(SpeechFormulas, ResonatorCoefficientsOfElementRows) {
    // Kept in double, so the expected values are not rounded to float before the comparison.
    struct Coefs {
        double a, b, c;
    };
    // For frequency f and bandwidth w, R = exp(-pi w / rate), c = -R^2 and b = 2 R cos(2 pi f /
    // rate). Resonator 1 of row 0 has 490 Hz and 60 Hz: at 44100 Hz, R = 0.995735, so c =
    // -0.991488 and b = 1.986619. The shift moves the frequencies only, so row 4 has the same c
    // values at shift 0 as at 64. Halving the rate squares R, which is why row 54 has other c
    // values at 22050 Hz.
    const struct {
        int row, shift, rate;
        Coefs res[7];
        double voice, aspiration, frication, bypass;
    } table[] = {
        {0,
         64,
         44100,
         {{7.36114018e-08, 1.9843339, -0.985853431},
          {0.00243465581, 1.98661857, -0.991487884},
          {0.0220284817, 1.94320207, -0.987259035},
          {0.00872111251, 1.85454132, -0.978855371},
          {0.00629999553, 1.77030713, -0.971906987},
          {8.39263719e-05, 1.6249828, -0.931240297},
          {0.000178765374, 1.23993868, -0.892275189}},
         0.396850263,
         0.000307597913,
         0.000307597913,
         3.42548233e-05},
        {4,
         64,
         44100,
         {{7.36114018e-08, 1.9843339, -0.985853431},
          {0.00630984074, 1.9788682, -0.991487884},
          {0.00696672167, 1.97161927, -0.987259035},
          {0.00549395662, 1.85454132, -0.978855371},
          {0.00396874849, 1.77030713, -0.971906987},
          {8.39263719e-05, 1.6249828, -0.931240297},
          {0.000178765374, 1.23993868, -0.892275189}},
         0.396850263,
         0.000307597913,
         0.000307597913,
         3.42548233e-05},
        {36,
         64,
         44100,
         {{0.000528195688, 1.98319149, -0.985853431},
          {0.000145935811, 1.98964723, -0.994317174},
          {0.00100036104, 1.95590406, -0.976070076},
          {0.00678318898, 1.88635807, -0.983048223},
          {9.76623001e-06, 1.77030713, -0.971906987},
          {8.39263719e-05, 1.6249828, -0.931240297},
          {0.000178765374, 1.23993868, -0.892275189}},
         0.396850263,
         0.000307597913,
         0.000307597913,
         3.42548233e-05},
        {54,
         64,
         44100,
         {{0.000150756151, 1.9843339, -0.985853431},
          {1.64767047e-07, 1.96850578, -0.971906987},
          {0.00233922783, 1.92784635, -0.987259035},
          {0.00534806944, 1.83330897, -0.969141463},
          {0.0317499879, 1.77030713, -0.971906987},
          {0.0170527758, 1.6249828, -0.931240297},
          {0.0363228599, 1.23993868, -0.892275189}},
         0.000307597913,
         0.0124015707,
         0.314980262,
         3.42548233e-05},
        {4,
         0,
         44100,
         {{3.80283938e-08, 1.98506843, -0.985853431},
          {0.00316113194, 1.98516562, -0.991487884},
          {0.00349473454, 1.97941362, -0.987259035},
          {0.00276404439, 1.91631219, -0.978855371},
          {0.00200363358, 1.87012875, -0.971906987},
          {4.27027586e-05, 1.77541276, -0.931240297},
          {9.25795131e-05, 1.55444133, -0.892275189}},
         0.396850263,
         0.000307597913,
         0.000307597913,
         3.42548233e-05},
        {54,
         127,
         22050,
         {{0.00116418588, 1.96017273, -0.971906987},
          {1.24582374e-06, 1.91888622, -0.944603191},
          {0.0177597964, 1.52360969, -0.974680402},
          {0.0383878499, 0.964244562, -0.939235176},
          {0.219240192, 0.552514746, -0.944603191},
          {0.107330779, -0.0603871234, -0.867208491},
          {0.173607589, -1.32173186, -0.796155013}},
         0.000307597913,
         0.0124015707,
         0.314980262,
         3.42548233e-05},
    };
    for (const auto& row : table) {
        // A new synthesizer for each row, so that the shift and rate of one case do not reach the
        // next.
        auto speech = std::make_unique<SpeechSynth>();
        speech->init(row.rate);
        // Controller 5 is the formant shift, where 64 leaves the frequencies as they are, 0
        // multiplies them by 2^-0.5 and 127 by 2^(63/128).
        speech->control(5, row.shift);
        // The same row as current and previous element, with a glide position of 0, gives the
        // plain values of the row.
        const SpeechParams p = speech->speechParams(row.row, row.row, 0.0f);
        SCOPED_TRACE(::testing::Message()
                     << "row " << row.row << ", shift " << row.shift << ", " << row.rate << " Hz");
        for (int k = 0; k < 7; ++k) {
            const Coefs& e = row.res[k];
            // Since a = (1 - b - c) * gain, this recovers the gain at 0 Hz. For resonator 0 of row
            // 0 it is 7.36e-8 / 0.00151953 = 4.844e-5, the gain of level -16.
            const double gain = e.a / (1 - e.b - e.c);
            EXPECT_TRUE(close(p.resonators[k].b, e.b, 2e-6, 0)) << "b of resonator " << k;
            EXPECT_TRUE(close(p.resonators[k].c, e.c, 2e-6, 0)) << "c of resonator " << k;
            // Rounding in b and c reaches a multiplied by the gain, so the floor scales with it.
            // For resonator 0 of row 0 the floor is about 4.8e-11, far more than the relative part
            // of 1.5e-12.
            EXPECT_TRUE(close(p.resonators[k].a, e.a, 2e-5, 1e-6 * gain)) << "a of resonator " << k;
        }
        // Each of these four comes from one level, so a relative limit is enough. In row 54 the
        // voice gain is that of level 0 and the frication gain that of level 60.
        EXPECT_TRUE(close(p.voiceGain, row.voice, 2e-6, 0));
        EXPECT_TRUE(close(p.aspirationGain, row.aspiration, 2e-6, 0));
        EXPECT_TRUE(close(p.fricationGain, row.frication, 2e-6, 0));
        EXPECT_TRUE(close(p.bypassGain, row.bypass, 2e-6, 0));
    }
    auto speech = std::make_unique<SpeechSynth>();
    speech->init(44100);
    // 12000 Hz, a bandwidth of 4000 Hz and a gain of 2, called directly and not through an element
    // row. The frequency lies above a quarter of the rate, 11025 Hz, so the cosine and b are
    // negative. Then a = 2 * (1 + 0.208269 + 0.565580) = 3.547698.
    const double out[3] = {3.54769872, -0.208269303, -0.565580055};
    const ResonatorCoefs o = speech->resonatorCoefs(12000, 4000, 2);
    EXPECT_TRUE(close(o.a, out[0], 2e-6, 0));
    EXPECT_TRUE(close(o.b, out[1], 2e-6, 0));
    EXPECT_TRUE(close(o.c, out[2], 2e-6, 0));
}

} // namespace
