#include "dsp/FpModeGuard.h"
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/Oscillator.h"
#include "synth/units/SetUpBatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

constexpr int32_t block = 128;

class OscillatorTest : public ::testing::Test {
  protected:
    // An oscillator at `note` with the given mode, color and gain (0..128 each),
    // transpositions centred, freshly reset at position `index`.
    static Oscillator make(float mode, float note, float color, float gain, float ring = 0.0f,
                           int32_t index = 0) {
        Oscillator o{};
        o.setRate(RateConstants::forRate(44100));
        o.reset(index);
        o.setNote(note);
        const float p[6] = {mode, ring, 64.0f, 64.0f, color, gain};
        o.setParams(p);
        return o;
    }

    // Renders `frames` samples in blocks onto a zeroed buffer.
    static std::vector<float> renderSamples(Oscillator& o, int32_t frames) {
        std::vector<float> out(static_cast<size_t>(frames), 0.0f);
        for (int32_t at = 0; at < frames; at += block)
            o.render(out.data() + at, std::min(block, frames - at), nullptr, nullptr);
        return out;
    }

    FpModeGuard guard;
};

// Exact mean of the ideal rise-fall (or pulse) wave over [a, a + w], all in
// cycles, a in [0, 1), w in (0, 1), with break point c; in double.
double idealMean(bool pulse, double a, double w, double c, double g) {
    auto integral = [&](double psi) { // from 0 to psi, psi in [0, 1]
        if (pulse) return psi < c ? g * psi : g * c - g * (psi - c);
        if (psi < c) return -g * psi + g * psi * psi / c;
        const double e = psi - c, atBreak = -g * c + g * c;
        return atBreak + g * e - g * e * e / (1.0 - c);
    };
    const double b = a + w;
    double sum = b <= 1.0 ? integral(b) - integral(a) : integral(1.0) - integral(a) + integral(b - 1.0);
    return sum / w;
}

TEST_F(OscillatorTest, PhaseStepOfTheReferenceKeyAndTheHalfCycleCeiling) {
    EXPECT_EQ(make(3, 60, 0, 128).phaseStep, 12740060u);
    // Steps of 2^31 and more all play at exactly half a cycle per sample.
    EXPECT_EQ(make(3, 60 + 120, 0, 128).phaseStep, 0x80000000u);
    EXPECT_EQ(make(3, 127 + 127, 0, 128).phaseStep, 0x80000000u);
    // Transpose and fine tune move the pitch: +12 semitones doubles the step.
    Oscillator o = make(3, 60, 0, 128);
    const float up[6] = {3, 0, 76, 64, 0, 128};
    o.setParams(up);
    EXPECT_NEAR(o.phaseStep, 2.0 * 12740060, 2.0);
}

// Set-ups and retunes that move one input at a time (color, gain, ring,
// fine tune, transpose, mode, note, rate) leave the phase step and the noise
// frequency as the written formulas give them for the current inputs, though
// the power of two is remembered from one to the next. The note also moves
// by a retune alone (a note on) and comes back with the next set-up, also
// with every parameter as in the set-up before the retune. The
// same through a batch that runs after each step.
TEST_F(OscillatorTest, SetUpsOfOneInputAtATimeFollowTheFormulas) {
    for (bool batched : {false, true}) {
        struct Case {
            float mode, ring, transpose, fine, color, gain, note;
            int32_t rate;
            bool retuneOnly; // setNote and retune, as a note on does, instead of a set-up
        };
        const Case cases[] = {
            {4, 0, 64, 64, 40, 100, 60, 44100, false}, {4, 0, 64, 64, 90, 100, 60, 44100, false},
            {4, 0, 64, 64, 90, 30, 60, 44100, false},  {4, 1, 64, 64, 90, 30, 60, 44100, false},
            {4, 1, 64, 80, 90, 30, 60, 44100, false},  {1, 1, 64, 80, 90, 30, 60, 44100, false},
            {1, 1, 70, 80, 90, 30, 60, 44100, false},  {1, 1, 70, 80, 90, 30, 67, 44100, true},
            {1, 1, 70, 80, 90, 30, 60, 44100, false},  {1, 1, 70, 80, 90, 30, 67, 44100, true},
            {1, 1, 70, 80, 20, 30, 60, 44100, false},  {4, 1, 70, 80, 20, 30, 60, 44100, false},
            {4, 1, 70, 80, 20, 30, 60, 22050, false},  {3, 1, 70, 80, 20, 90, 60, 22050, false},
            {3, 1, 50, 80, 20, 90, 60, 22050, false},  {4, 1, 50, 80, 20, 90, 60, 22050, false},
        };
        Oscillator o{};
        o.reset(0);
        SetUpBatch batch;
        SetUpBatch* use = batched ? &batch : nullptr;
        float noiseFreq = 0.0f;
        const float maxNoiseFreq = spanPow2(128.5f / 128.0f, 10.0f);
        for (const Case& c : cases) {
            const RateConstants rates = RateConstants::forRate(c.rate);
            o.setRate(rates);
            o.setNote(c.note);
            if (c.retuneOnly) {
                o.retune(use);
            } else {
                const float p[6] = {c.mode, c.ring, c.transpose, c.fine, c.color, c.gain};
                o.setParams(p, use);
            }
            batch.run();
            const float detune = (c.transpose - 64.0f) + (c.fine - 64.0f) / 128.0f;
            const float octaves = (c.note + detune - 60.0f) * 0.0833333358f;
            const uint32_t step = static_cast<uint32_t>(std::lrint(pow2(octaves) * rates.referenceStep));
            if (c.mode == 4)
                noiseFreq =
                    std::fmin(spanPow2((detune + 64.0f) / 128.0f, 10.0f) * rates.rateScale, maxNoiseFreq);
            EXPECT_EQ(o.phaseStep, step) << c.mode << " " << c.transpose << " " << c.fine << " " << c.note;
            EXPECT_EQ(o.noiseFreq, noiseFreq)
                << c.mode << " " << c.transpose << " " << c.fine << " " << c.note;
            EXPECT_EQ(o.gain, c.gain / 128.0f);
        }
    }
}

TEST_F(OscillatorTest, Key69SoundsAt220HzInRenderedSamples) {
    Oscillator o = make(3, 69, 0, 128);
    o.phase = 0u - o.phaseStep / 2; // start half a step early so the first crossing is seen
    const std::vector<float> s = renderSamples(o, 44100);
    // Upward zero crossings, located by linear interpolation.
    std::vector<double> crossings;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) crossings.push_back(i - 1 + s[i - 1] / (s[i - 1] - s[i]));
    EXPECT_EQ(crossings.size(), 220u); // one per cycle over one second
    const double period = (crossings.back() - crossings.front()) / (crossings.size() - 1);
    EXPECT_NEAR(period, 200.45, 0.01);
}

// Every band-limited sample equals the exact mean of the ideal wave over the
// step just covered, for break points near both ends, a triangle, the saws,
// and pitches where one step crosses the break point and the cycle's end.
TEST_F(OscillatorTest, BandLimitedSamplesAreIntervalMeans) {
    for (float mode : {1.0f, 2.0f}) {
        for (float color : {0.0f, 8.0f, 64.0f, 120.0f, 127.0f}) {
            for (float note : {48.0f, 122.0f}) {
                Oscillator o = make(mode, note, color, 100);
                const double g = 100.0 / 128.0;
                const double c = unitFromPhase(o.threshold), w = unitFromPhase(o.phaseStep);
                const double tolerance = 2e-6 / w;
                o.phase = 0x12345678u;
                const std::vector<float> s = renderSamples(o, 600);
                uint32_t phase = 0x12345678u;
                for (size_t i = 0; i < s.size(); ++i) {
                    const double phi = unitFromPhase(phase);
                    const double a = phi - w < 0.0 ? phi - w + 1.0 : phi - w;
                    ASSERT_NEAR(s[i], idealMean(mode == 2.0f, a, w, c, g), tolerance)
                        << "mode " << mode << " color " << color << " note " << note << " sample " << i;
                    phase += o.phaseStep;
                }
            }
        }
    }
}

TEST_F(OscillatorTest, LowPulseIsFlatExceptOneTransitionSamplePerEdge) {
    Oscillator o = make(2, 60, 64, 128);
    const uint32_t step = o.phaseStep, threshold = o.threshold;
    uint32_t phase = o.phase;
    const std::vector<float> s = renderSamples(o, 8 * block);
    int edges = 0;
    for (size_t i = 0; i < s.size(); ++i, phase += step) {
        const uint32_t previous = phase - step;
        const bool edge = (previous < threshold) != (phase < threshold) || phase < step;
        if (edge && i > 0) { // the first sample's "previous" phase was never played
            ++edges;
            ASSERT_GT(s[i], -1.0f) << i;
            ASSERT_LT(s[i], 1.0f) << i;
        } else if (!edge) {
            ASSERT_EQ(std::fabs(s[i]), 1.0f) << i;
        }
    }
    EXPECT_GE(edges, 4); // both edges of at least two cycles were seen

    // Break point at phase 0 (color 0 or 128): the wave is -g throughout.
    for (float color : {0.0f, 128.0f}) {
        Oscillator flat = make(2, 80, color, 128);
        for (float v : renderSamples(flat, 3 * block)) ASSERT_EQ(v, -1.0f) << color;
    }
}

TEST_F(OscillatorTest, TriangleStaysBelowItsPeak) {
    Oscillator o = make(1, 72, 64, 128);
    const std::vector<float> s = renderSamples(o, 4 * block);
    float top = -2.0f, bottom = 2.0f;
    for (float v : s) top = std::max(top, v), bottom = std::min(bottom, v);
    EXPECT_LT(top, 1.0f);
    EXPECT_GT(top, 0.99f);
    EXPECT_GT(bottom, -1.0f);
    EXPECT_LT(bottom, -0.99f);
}

TEST_F(OscillatorTest, StepTooSmallToResolveGivesTheSegmentValue) {
    for (float mode : {1.0f, 2.0f}) {
        Oscillator o = make(mode, -200, 64, 128);
        ASSERT_LT(o.phaseStep, 512u);
        ASSERT_GT(o.phaseStep, 0u);
        // Park just before the break point so the step crosses it within the render.
        o.phase = o.threshold - 3 * o.phaseStep / 2;
        const std::vector<float> s = renderSamples(o, block);
        for (float v : s) {
            ASSERT_TRUE(std::isfinite(v)) << mode;
            ASSERT_LE(std::fabs(v), 1.0f) << mode;
        }
        EXPECT_GE(o.phase, o.threshold); // it did cross
    }
}

TEST_F(OscillatorTest, NoiseSeedFollowsThePositionInTheVoice) {
    const uint32_t seeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};
    for (int32_t index = 0; index < 3; ++index) {
        // Color 0 (damping 1) from rest: the first sample is the first draw x,
        // plus the band state's first step, noiseFreq * x.
        Oscillator o = make(4, 60, 0, 128, 0, index);
        EXPECT_EQ(o.seed, seeds[index]);
        float sample = 0.0f;
        o.render(&sample, 1, nullptr, nullptr);
        const float x = bipolarFromSeed(lcgNext(seeds[index]));
        EXPECT_EQ(sample, x + o.noiseFreq * x) << index;
        EXPECT_EQ(o.seed, lcgNext(seeds[index]));
        EXPECT_EQ(o.phase, 0u); // noise does not move the phase
    }
}

// An oscillator turned to noise after its detune and note changed in another
// mode sounds as one that was noise all along.
TEST_F(OscillatorTest, NoiseAfterAModeChangeFollowsTheCurrentTuning) {
    Oscillator turned = make(3, 60, 40, 128);
    const float detuned[6] = {3, 0, 75, 20, 40, 128};
    turned.setParams(detuned);
    turned.setNote(67);
    turned.retune();
    const float noise[6] = {4, 0, 75, 20, 40, 128};
    turned.setParams(noise);
    turned.reset(0);

    Oscillator fresh = make(4, 67, 40, 128);
    fresh.setParams(noise);
    EXPECT_EQ(turned.noiseFreq, fresh.noiseFreq);
    EXPECT_EQ(renderSamples(turned, block), renderSamples(fresh, block));
}

TEST_F(OscillatorTest, ResonantNoiseRingsAtItsTransposition) {
    // Color near 128 leaves a narrow band; it must stay finite and carry energy.
    Oscillator o = make(4, 60, 127, 128);
    const std::vector<float> s = renderSamples(o, 20 * block);
    double energy = 0.0;
    for (float v : s) {
        ASSERT_TRUE(std::isfinite(v));
        energy += double(v) * v;
    }
    EXPECT_GT(energy, 0.0);
}

TEST_F(OscillatorTest, OffLeavesBufferAndPhaseAlone) {
    Oscillator o = make(0, 60, 64, 128);
    o.phase = 12345;
    float buffer[block];
    for (int i = 0; i < block; ++i) buffer[i] = 0.01f * i;
    o.render(buffer, block, nullptr, nullptr);
    for (int i = 0; i < block; ++i) ASSERT_EQ(buffer[i], 0.01f * i);
    EXPECT_EQ(o.phase, 12345u);
}

TEST_F(OscillatorTest, RingMultipliesInsteadOfAdding) {
    // On a cleared buffer, a ring oscillator has nothing to multiply.
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
        Oscillator ringed = make(mode, 60, 40, 128, 1);
        for (float v : renderSamples(ringed, block)) ASSERT_EQ(v, 0.0f) << mode;
    }
    Oscillator plain = make(3, 60, 0, 128), ringed = make(3, 60, 0, 128, 1);
    const std::vector<float> sine = renderSamples(plain, block);
    std::vector<float> buffer(block, 0.5f);
    ringed.render(buffer.data(), block, nullptr, nullptr);
    for (int i = 0; i < block; ++i) ASSERT_EQ(buffer[i], 0.5f * sine[i]);
    // Adding modes add.
    Oscillator adder = make(3, 60, 0, 128);
    std::vector<float> added(block, 0.25f);
    adder.render(added.data(), block, nullptr, nullptr);
    for (int i = 0; i < block; ++i) ASSERT_EQ(added[i], 0.25f + sine[i]);
}

TEST_F(OscillatorTest, PhaseModulationReplacesAndFollowsTheBuffer) {
    Oscillator sine = make(3, 60, 0, 128);
    const std::vector<float> reference = renderSamples(sine, 2 * block);
    // Over silence it is a plain sine.
    Oscillator pm = make(5, 60, 0, 128);
    const std::vector<float> s = renderSamples(pm, 2 * block);
    for (size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(s[i], reference[i], 2e-5f) << i;
    // A buffer value of 0.25 shifts the phase by half a cycle; the buffer itself is not heard.
    Oscillator shifted = make(5, 60, 0, 128);
    std::vector<float> buffer(block, 0.25f);
    shifted.render(buffer.data(), block, nullptr, nullptr);
    for (int i = 0; i < block; ++i) ASSERT_NEAR(buffer[i], -reference[i], 2e-5f) << i;
}

TEST_F(OscillatorTest, BusInputsReplaceWithTheirOwnBus) {
    float bus1[2 * block], bus2[2 * block];
    for (int i = 0; i < block; ++i) {
        bus1[2 * i] = 0.001f * i;
        bus1[2 * i + 1] = -0.0005f * i;
        bus2[2 * i] = 0.3f;
        bus2[2 * i + 1] = 0.1f;
    }
    const float g = 64.0f / 128.0f;
    for (float mode : {6.0f, 7.0f, 14.0f}) { // 14 is 6 modulo 8
        Oscillator o = make(mode, 60, 0, 64);
        float buffer[block];
        for (int i = 0; i < block; ++i) buffer[i] = 9.0f;
        o.render(buffer, block, bus1, bus2);
        const float* bus = static_cast<int>(mode) % 8 == 6 ? bus1 : bus2;
        for (int i = 0; i < block; ++i)
            ASSERT_EQ(buffer[i], (bus[2 * i] + bus[2 * i + 1]) * g * 0.6f) << mode;
        EXPECT_EQ(o.phase, 0u);
    }
}

} // namespace
