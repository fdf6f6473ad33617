// The control work skips a set-up whose inputs did not change since the
// last block (a voice's whole parameter set, each unit's own share). These
// tests render the same events twice, once as the engine runs and once with
// every remembered set-up forgotten before each block, so that every
// conversion runs in full, and ask for the same samples bit for bit across
// every path that changes an input: controllers, a new key on a re-used
// voice, a patch edited in place, another bank, a program change, a reset
// controller, and a voice handed another rate.
#include "synth/Voice.h"
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace patchbyte;

void forgetFilter(Filter& f) {
    f.setUp.filled = 0;
    f.cutoffSetUp.filled = 0;
}

// Every remembered set-up of the instance, so that the next block converts
// everything again.
void forgetSetUps(SynthInstance* s) {
    for (Voice& v : s->voices) {
        v.applied.filled = 0;
        for (Oscillator& o : v.oscillators) o.setUp.filled = 0, o.pitchSetUp.filled = 0;
        for (Filter& f : v.filters) forgetFilter(f);
        for (Envelope& e : v.envelopes) e.setUp.filled = 0;
        for (Lfo& l : v.lfos) l.setUp.filled = 0;
        v.distortion.setUp.filled = 0;
        forgetFilter(v.distortion.filterA);
        forgetFilter(v.distortion.filterB);
    }
    for (ChannelStrip& c : s->channelStrips) {
        c.setUp.filled = 0;
        c.distortion.setUp.filled = 0;
        forgetFilter(c.distortion.filterA);
        forgetFilter(c.distortion.filterB);
    }
}

// A patch whose voice parameters move with the controllers, the key and the
// velocity, and with `moving` also from block to block with an envelope and
// an LFO.
PatchBuilder testPatch(uint8_t voices, uint8_t cutoff, bool moving) {
    PatchBuilder p;
    p.set(osc1 + Osc::mode, 1).set(osc1 + Osc::color, 40).set(osc1 + Osc::gain, 60);
    p.set(osc2 + Osc::mode, 4).set(osc2 + Osc::gain, 30).set(osc2 + Osc::transpose, 70);
    p.set(osc3 + Osc::mode, 2).set(osc3 + Osc::gain, 40).set(osc3 + Osc::fine, 80);
    p.set(filter1 + Filt::mode, 1).set(filter1 + Filt::cutoff, cutoff).set(filter1 + Filt::resonance, 50);
    p.set(filter2 + Filt::mode, 5).set(filter2 + Filt::cutoff, 90).set(filterRouting, 1);
    p.set(voiceDistortion + Dist::mode, 1).set(voiceDistortion + Dist::drive, 40);
    p.set(voiceDistortion + Dist::amount, 100).set(voiceDistortion + Dist::color, 64);
    p.set(env1 + Env::attack, 60).set(env1 + Env::decay, 90).set(env1 + Env::sustain, 80);
    p.set(env2 + Env::attack, 80).set(env2 + Env::decay, 70).set(env2 + Env::sustain, 50);
    p.set(lfo1 + LfoByte::rate, 70).set(lfo1 + LfoByte::amount, 0); // runs, moves nothing
    p.set(lfo2 + LfoByte::shape, 3).set(lfo2 + LfoByte::rate, 90).set(lfo2 + LfoByte::amount, 20);
    p.set(keySync, 1).set(polyphony, voices);
    p.mod(1, 100, osc1 + Osc::fine);      // controller 1
    p.mod(2, 20, filter1 + Filt::cutoff); // controller 2
    p.mod(modsource::key, 80, osc3 + Osc::color);
    p.mod(modsource::velocity, 90, filter2 + Filt::resonance);
    p.mod(modsource::lfo1, 127, pan); // amount 0: adds nothing
    if (moving) {
        p.mod(modsource::env2, 100, filter2 + Filt::cutoff);
        p.mod(modsource::lfo2, 30, voiceDistortion + Dist::drive);
        p.mod(modsource::lfo2, 40, filter1 + Filt::resonance); // the cutoff stays: its power is remembered
    }
    return p;
}

struct Step {
    int block;
    std::function<void(SynthInstance*)> act;
};

std::vector<float> play(const std::vector<uint8_t>& bank, const std::vector<Step>& steps, int blocks,
                        bool forget) {
    useFixedSeeds(5);
    GlobalBytes globals;
    auto s = makeInstance();
    synthInit(s.get(), bank.data(), 44100);
    synthSetGlobals(s.get(), globals.bytes);
    const int32_t n = synthBlockLength(s.get());
    std::vector<float> out(2 * static_cast<size_t>(n) * blocks);
    for (int b = 0; b < blocks; ++b) {
        for (const Step& step : steps)
            if (step.block == b) step.act(s.get());
        if (forget) forgetSetUps(s.get());
        synthRender(s.get(), out.data() + 2 * static_cast<size_t>(n) * b, n, nullptr, 0);
    }
    useCycleCounterSeeds();
    return out;
}

size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    return a.size();
}

TEST(SetUpSkip, RendersAsAFullSetUpEveryBlockThroughEveryChangeOfInput) {
    // Bank A: programs 0 (one voice, so a new note re-uses it; its set stays
    // the same from block to block between events) and 1 (moving); bank B
    // differs from A in the first patch's cutoff only.
    std::vector<uint8_t> bankA = makeBank({testPatch(1, 70, false), testPatch(4, 50, true)});
    const std::vector<uint8_t> bankB = makeBank({testPatch(1, 30, false), testPatch(4, 50, true)});
    const uint32_t patch0 = bankA[0] | bankA[1] << 8 | bankA[2] << 16 | uint32_t(bankA[3]) << 24;
    auto edit = [&bankA, patch0](int byte, uint8_t value) {
        return [&bankA, patch0, byte, value](SynthInstance*) { bankA[patch0 + byte] = value; };
    };
    auto send = [](std::initializer_list<int> list) {
        return [bytes = std::vector<uint8_t>(list.begin(), list.end())](SynthInstance* s) {
            std::vector<uint8_t> stream = bytes;
            stream.push_back(endOfStream);
            synthProcessEvents(s, stream.data());
        };
    };
    const std::vector<uint8_t> bankACopy = bankA;
    const std::vector<Step> steps = {
        {0, send({0xC1, 1})},
        {0, send({0x90, 60, 100, 0x91, 48, 90})},
        {8, send({0xB0, 1, 90})},        // a controller an entry reads
        {10, send({0xB1, 2, 70})},       // the moving voices' cutoff under their moving resonance
        {14, send({0xB0, 5, 40})},       // one no entry reads
        {20, send({0x90, 67, 100})},     // a new key on the same voice
        {26, send({0x90, 67, 70})},      // the same key, another velocity
        {32, edit(osc1 + Osc::mode, 2)}, // the patch edited under a held note
        {38, edit(keySync, 2)},          // the last voice byte, read at the next note on
        {40, send({0x90, 62, 110})},
        {46, [&bankB](SynthInstance* s) { synthSetPatchBank(s, bankB.data()); }},
        {52, [&bankA](SynthInstance* s) { synthSetPatchBank(s, bankA.data()); }},
        {56, send({0xC0, 1, 0x90, 64, 80})}, // a program change under a held note
        {62, send({0xB1, 120, 0})},          // channel 2's voices reset
        {64, send({0x91, 48, 90})},
        {70, send({0x80, 64, 0, 0x81, 48, 0})},
    };
    const int blocks = 90;
    const std::vector<float> full = play(bankA, steps, blocks, true);
    bankA = bankACopy;
    const std::vector<float> skipping = play(bankA, steps, blocks, false);
    ASSERT_EQ(full.size(), skipping.size());
    float loudest = 0.0f;
    for (float x : full) loudest = std::max(loudest, std::fabs(x));
    ASSERT_GT(loudest, 0.01f) << "the scene should sound";
    EXPECT_EQ(firstDifference(full, skipping), full.size()) << "sample index of the first difference";
}

// A voice handed another rate sets its units up again even when the
// parameters are those of the last block: it renders as a voice that had
// that rate from the start.
TEST(SetUpSkip, ARateChangeSetsTheVoiceUpAgain) {
    const std::vector<uint8_t> patch = testPatch(1, 70, false).bytes();
    const uint8_t controllers[7] = {10, 20, 0, 0, 0, 0, 127};
    const RateConstants first = RateConstants::forRate(44100), second = RateConstants::forRate(22050);
    auto start = [&](Voice& v, const RateConstants& rates) {
        v = Voice{};
        v.setRate(rates);
        v.reset();
        v.key = 60;
        v.velocity = 100.0f; // as the note on below leaves it, so the next blocks' sets are this one
        VoiceParams params;
        v.updateParams(params, patch.data(), controllers);
        v.noteOn(60, 100);
    };
    Voice moved, fresh;
    start(moved, first);
    moved.setRate(second);
    start(fresh, second);
    std::vector<float> buffers[2][3];
    for (auto& side : buffers)
        for (auto& b : side) b.assign(2 * maxBlockFrames, 0.0f);
    for (int block = 0; block < 8; ++block) {
        int side = 0;
        for (Voice* v : {&moved, &fresh}) {
            VoiceParams params;
            v->updateParams(params, patch.data(), controllers);
            v->tick();
            std::vector<float>* b = buffers[side++];
            const VoiceBuffers vb{b[0].data(), b[1].data(), b[2].data(), nullptr, nullptr};
            v->render(second.blockLength, vb);
        }
    }
    EXPECT_EQ(moved.oscillators[0].phaseStep, fresh.oscillators[0].phaseStep);
    EXPECT_EQ(firstDifference(buffers[0][2], buffers[1][2]), buffers[0][2].size());
}

} // namespace
