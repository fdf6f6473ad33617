// The oscillator's vector loops must give, bit for bit, what its scalar loops
// give: every sample, the phase after a block and the noise filter's state,
// on every path the processor runs. The scalar path is the reference (the
// oscillator's own tests check it against the waveform formulas).
#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/Voice.h"
#include "synth/units/Oscillator.h"
#include "synth/units/SimdPath.h"
#include "tests/SimdPathTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

// Earlier oscillators' content, different per buffer, so that adding and ring
// multiplying both show.
float signal(int32_t buffer, int32_t i) {
    uint32_t s = 0x9E3779B9u * static_cast<uint32_t>(buffer + 1) + 0x85EBCA6Bu * static_cast<uint32_t>(i);
    s ^= s >> 15;
    s *= 0x2C1B3C6Du;
    s ^= s >> 12;
    return static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
}

Oscillator makeOscillator(float mode, float note, float color, float ring, int32_t index,
                          float transpose = 64.0f) {
    Oscillator o{};
    o.setRate(RateConstants::forRate(44100));
    o.reset(index);
    o.setNote(note);
    const float p[6] = {mode, ring, transpose, 71.0f, color, 90.0f};
    o.setParams(p);
    return o;
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class OscillatorLanesTest : public SimdPathTest {
  protected:
    FpModeGuard guard;
};

// Rise-fall, pulse and sine over blocks of every length class (shorter than a
// vector, not a multiple of one, the longest, beyond a stretch of the sine's
// two passes), from phases that put the break
// point and the cycle's end at and around vector boundaries, at pitches from a
// step too small to resolve to the half-cycle ceiling, with ring on and off.
TEST_P(OscillatorLanesTest, ShapesMatchTheScalarLoopBitForBit) {
    const int32_t lengths[] = {1, 3, 8, 13, 64, 136, maxBlockFrames};
    for (float mode : {1.0f, 2.0f, 3.0f})
        for (float color : {0.0f, 8.0f, 64.0f, 127.0f})
            for (float note : {-200.0f, 45.0f, 100.0f, 125.0f, 200.0f})
                for (float ring : {0.0f, 1.0f}) {
                    const Oscillator start = makeOscillator(mode, note, color, ring, 0);
                    const uint32_t step = start.phaseStep;
                    // Besides those, phases that put the break point or the
                    // cycle's end exactly on the last sample of the first
                    // vector (4 or 8 lanes), on the phase just before it, or
                    // one vector later: where a whole vector stops lying
                    // within one segment.
                    const uint32_t t = start.threshold;
                    const uint32_t phases[] = {
                        0u,           t - 2 * step, 0u - 5 * step, 0x89ABCDEFu,  t + step,      t,
                        t - 3 * step, t - 4 * step, t - 7 * step,  t - 8 * step, 0u - 3 * step, 0u - 7 * step,
                        step,         0u - 8 * step};
                    for (uint32_t phase : phases)
                        for (int32_t n : lengths) {
                            Oscillator expected = start, got = start;
                            expected.phase = got.phase = phase;
                            std::vector<float> want(static_cast<size_t>(n)), have(static_cast<size_t>(n));
                            for (int32_t i = 0; i < n; ++i) want[i] = have[i] = signal(n, i);
                            setSimdPath(SimdPath::scalar);
                            expected.render(want.data(), n, nullptr, nullptr);
                            setSimdPath(GetParam());
                            got.render(have.data(), n, nullptr, nullptr);
                            expectUpperHalvesClear("oscillator lanes");
                            const auto where = ::testing::Message()
                                               << "mode " << mode << " color " << color << " note " << note
                                               << " ring " << ring << " phase " << phase << " n " << n;
                            ASSERT_EQ(got.phase, expected.phase) << where;
                            for (int32_t i = 0; i < n; ++i)
                                ASSERT_TRUE(sameBits(have[i], want[i]))
                                    << where << " sample " << i << ": " << have[i] << " vs " << want[i];
                        }
                }
}

// Whole voices through renderOscillatorsOfVoices against each voice's own
// renderOscillators on the scalar path, two blocks each (the noise filter
// state and the generator's seed carry over). Five voices with a noise
// oscillator at every position, before and after adding, ringing and
// phase-modulating ones, so the rounds must keep each voice's order; then a
// crowd of 23 with more noise oscillators in one round than one call takes.
TEST_P(OscillatorLanesTest, VoicesMatchEachVoiceAloneBitForBit) {
    struct Slot {
        float mode, ring;
    };
    const Slot patterns[][3] = {
        {{4, 0}, {4, 0}, {4, 0}}, // noise in every round
        {{1, 0}, {4, 1}, {0, 0}}, // ring noise over a rise-fall wave
        {{3, 0}, {2, 0}, {4, 0}}, // noise added last
        {{4, 0}, {5, 0}, {3, 1}}, // phase modulation by the noise, then ring sine
        {{2, 0}, {4, 0}, {1, 1}},
    };
    for (int32_t voiceCount : {5, 23}) {
        std::vector<std::unique_ptr<Voice>> expected, got;
        for (int32_t v = 0; v < voiceCount; ++v) {
            auto voice = std::make_unique<Voice>();
            const Slot* pattern = v < 5 ? patterns[v] : patterns[0];
            for (int32_t k = 0; k < 3; ++k) {
                voice->oscillators[k] = makeOscillator(pattern[k].mode, 30.0f + 5.0f * v, 10.0f * (v % 13),
                                                       pattern[k].ring, k, 40.0f + 3.0f * k + v % 7);
                voice->oscillators[k].noiseLow = 0.01f * v; // states part-way through an earlier note
                voice->oscillators[k].seed += static_cast<uint32_t>(v);
            }
            expected.push_back(std::make_unique<Voice>(*voice));
            got.push_back(std::move(voice));
        }
        for (int32_t n : {maxBlockFrames, 37}) {
            std::vector<std::vector<float>> want(voiceCount, std::vector<float>(n));
            std::vector<std::vector<float>> have = want;
            setSimdPath(SimdPath::scalar);
            for (int32_t v = 0; v < voiceCount; ++v)
                expected[v]->renderOscillators(want[v].data(), n, nullptr, nullptr);
            setSimdPath(GetParam());
            std::vector<Voice*> voices;
            std::vector<float*> blocks;
            for (int32_t v = 0; v < voiceCount; ++v) {
                voices.push_back(got[v].get());
                blocks.push_back(have[v].data());
            }
            renderOscillatorsOfVoices(voices.data(), blocks.data(), voiceCount, n);
            expectUpperHalvesClear("voice oscillator lanes");
            for (int32_t v = 0; v < voiceCount; ++v) {
                const auto where = ::testing::Message()
                                   << voiceCount << " voices, n " << n << ", voice " << v;
                for (int32_t k = 0; k < 3; ++k) {
                    const Oscillator &e = expected[v]->oscillators[k], &g = got[v]->oscillators[k];
                    ASSERT_EQ(g.phase, e.phase) << where << " oscillator " << k;
                    ASSERT_EQ(g.seed, e.seed) << where << " oscillator " << k;
                    ASSERT_TRUE(sameBits(g.noiseLow, e.noiseLow)) << where << " oscillator " << k;
                    ASSERT_TRUE(sameBits(g.noiseBand, e.noiseBand)) << where << " oscillator " << k;
                }
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(sameBits(have[v][i], want[v][i]))
                        << where << " sample " << i << ": " << have[v][i] << " vs " << want[v][i];
            }
        }
    }
}

INSTANTIATE_ON_EVERY_SIMD_PATH(OscillatorLanesTest);

} // namespace
