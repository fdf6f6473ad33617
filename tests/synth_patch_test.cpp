// Patch parameter sets with their modulation list, the bank check, and how a
// voice applies its parameters.
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/PatchBank.h"
#include "synth/Voice.h"
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Checks how patch bytes and modulation entries become parameter values, and how a voice turns
// those values into gains, notes and ramps. An entry adds source * (amount - 64) / 64 to its
// destination, and the result is limited to 0..128 before the next entry applies. This helper
// supplies known sources for that arithmetic. Bytes below 59 form the voice set and those from 59
// the channel set, each built by its own buildParams call. The later tests pass patches through
// Voice::updateParams, then use noteOn, tick and render, in that order where sound is needed.
ModSources sourcesWith(float velocity, int32_t key, uint8_t controllerValue) {
    ModSources m{};
    m.velocity = velocity;
    for (float& c : m.controllers) c = controllerValue;
    m.envelopes[0] = 10.0f;
    m.envelopes[1] = 20.0f;
    m.lfos[0] = -3.0f;
    m.lfos[1] = 4.0f;
    // Key 48 is the zero point and a semitone counts 2, so key 60 gives 24 and key 36 gives -24.
    m.key = static_cast<float>((key - 48) * 2);
    return m;
}

// The destination doubles as the parameter under test: its byte is the base value, and expected is
// what remains there after all the entries have been applied in order.
struct ModCase {
    const char* name;
    int destination;
    uint8_t byte;
    std::vector<ModEntry> entries;
    ModSources sources;
    float expected;
};

TEST(PatchParams, ModulationArithmetic) {
    // Sources are numbered 0 for velocity, 1 to 7 for controllers, 8 and 9 for envelopes, 10 and
    // 11 for LFOs, and 12 upward for the key. Controller 7 gives 127 * 63 / 64 = 125.015625. In
    // the row limited in turn, 120 + 40 * 0.5 is cut to 128 and then loses 20, leaving 108; adding
    // both entries before limiting would give 120. Envelope 2 adds 10 and LFO 1 adds -3 * -1, so
    // 50 becomes 63.
    const std::vector<ModCase> cases = {
        {"controller 7 at 127 with amount 127", 59, 0, {{7, 127, 59}}, sourcesWith(1, 60, 127), 125.015625f},
        {"amount 64 leaves the byte", 59, 77, {{7, 64, 59}}, sourcesWith(1, 60, 127), 77.0f},
        {"amount 0 subtracts, limited at 0", 60, 100, {{1, 0, 60}}, sourcesWith(1, 60, 127), 0.0f},
        {"each entry is limited in turn", 5, 120, {{0, 96, 5}, {0, 32, 5}}, sourcesWith(40, 60, 0), 108.0f},
        {"key 36 contributes -24 times the scale", 5, 50, {{12, 127, 5}}, sourcesWith(1, 36, 0), 26.375f},
        {"sources above 12 read the key too", 5, 50, {{200, 0, 5}}, sourcesWith(1, 60, 0), 26.0f},
        {"envelope 2 and LFO 1", 5, 50, {{9, 96, 5}, {10, 0, 5}}, sourcesWith(1, 60, 0), 63.0f},
        {"entries for the other range and 88+ act nowhere",
         5,
         50,
         {{0, 127, 59}, {0, 127, 88}, {0, 127, 255}},
         sourcesWith(100, 60, 0),
         50.0f},
    };
    for (const ModCase& c : cases) {
        SCOPED_TRACE(c.name);
        PatchBuilder builder;
        builder.set(c.destination, c.byte);
        for (const ModEntry& e : c.entries) builder.mod(e.source, e.amount, e.destination);
        const std::vector<uint8_t> patch = builder.bytes();
        VoiceParams voice;
        ChannelParams channel;
        // Both sets are built from the same patch and entry list, and each call must ignore
        // entries aimed outside its own range.
        buildParams(patch.data(), 0, patchbyte::voiceParamCount, c.sources, voice.values);
        buildParams(patch.data(), patchbyte::channelFirst, patchbyte::channelParamCount, c.sources,
                    channel.values);
        const float got = c.destination < patchbyte::channelFirst
                              ? voice.values[c.destination]
                              : channel.values[c.destination - patchbyte::channelFirst];
        EXPECT_EQ(got, c.expected);
    }
}

TEST(PatchParams, WithoutModulationTheSetsEqualTheBytes) {
    PatchBuilder builder;
    // Multiplying by the odd number 37 gives 88 different values below 128, so a parameter read
    // from the wrong index shows up as a mismatch.
    for (int i = 0; i < 88; ++i) builder.set(i, static_cast<uint8_t>((i * 37) & 0x7F));
    const std::vector<uint8_t> patch = builder.bytes();
    // The 88 parameter bytes are followed by two more when no modulation entry is present.
    ASSERT_EQ(patch.size(), 90u);
    VoiceParams voice;
    ChannelParams channel;
    const ModSources sources = sourcesWith(127, 100, 127);
    buildParams(patch.data(), 0, patchbyte::voiceParamCount, sources, voice.values);
    buildParams(patch.data(), patchbyte::channelFirst, patchbyte::channelParamCount, sources, channel.values);
    for (int i = 0; i < patchbyte::voiceParamCount; ++i)
        EXPECT_EQ(voice.values[i], static_cast<float>(patch[i]));
    for (int i = 0; i < patchbyte::channelParamCount; ++i)
        EXPECT_EQ(channel.values[i], static_cast<float>(patch[59 + i]));
}

TEST(PatchBank, ProgramsIndexTheOffsetTable) {
    std::vector<PatchBuilder> patches(3);
    patches[2].set(patchbyte::polyphony, 4).mod(0, 1, 2);
    const std::vector<uint8_t> bank = makeBank(patches);
    EXPECT_EQ(patchForProgram(bank.data(), 0), bank.data() + 12);
    // Three 4-byte offsets take 12 bytes, and the two patches before program 2 take 90 bytes each,
    // which puts it at 12 + 180. Its own modulation entry lies behind that start and does not move
    // it.
    EXPECT_EQ(patchForProgram(bank.data(), 2), bank.data() + 12 + 180);
    EXPECT_EQ(patchPolyphony(patchForProgram(bank.data(), 2)), 4);
}

class VoiceParamsApplied : public ::testing::Test {
  protected:
    void SetUp() override {
        // Starts from a cleared voice with the rate set before reset, and a key of 60 so that
        // updateParams has a note to work from before any noteOn.
        voice = Voice{};
        voice.setRate(RateConstants::forRate(44100));
        voice.reset();
        voice.key = 60;
    }
    // Builds the patch bytes for this one call and applies them with controllers 1 to 6 at 0 and 7
    // at 127. Calling it again changes the parameters but does not restart the voice.
    void apply(const PatchBuilder& builder) {
        const std::vector<uint8_t> patch = builder.bytes();
        const uint8_t controllers[7] = {0, 0, 0, 0, 0, 0, 127};
        voice.updateParams(params, patch.data(), controllers);
    }
    Voice voice;
    VoiceParams params;
};

TEST_F(VoiceParamsApplied, PanAndBalance) {
    struct Case {
        uint8_t pan, balance;
        float left, right, filter1, filter2;
    };
    const float half = std::sqrt(0.5f);
    // Pan follows equal power: left is sqrt(1 - pan / 128) and right sqrt(pan / 128), so 127 still
    // leaves sqrt(1 / 128) on the left. Balance holds one filter at full gain and fades the other:
    // filter 1 gets (128 - balance) / 64 and filter 2 balance / 64, both capped at 1. Balance 32
    // therefore gives 1 and 0.5.
    for (const Case& c :
         {Case{64, 64, half, half, 1.0f, 1.0f}, Case{0, 0, 1.0f, 0.0f, 1.0f, 0.0f},
          Case{127, 127, std::sqrt(1.0f / 128.0f), std::sqrt(127.0f / 128.0f), 0.015625f, 1.0f},
          Case{64, 32, half, half, 1.0f, 0.5f}}) {
        SCOPED_TRACE(testing::Message() << "pan " << int(c.pan) << " balance " << int(c.balance));
        apply(PatchBuilder().set(patchbyte::pan, c.pan).set(patchbyte::filterBalance, c.balance));
        EXPECT_EQ(voice.panLeft, c.left);
        EXPECT_EQ(voice.panRight, c.right);
        EXPECT_EQ(voice.filter1Gain, c.filter1);
        EXPECT_EQ(voice.filter2Gain, c.filter2);
    }
}

TEST_F(VoiceParamsApplied, TransposeRoutingAndKeySync) {
    apply(PatchBuilder().set(patchbyte::filterRouting, 2).set(patchbyte::keySync, 1));
    for (const Oscillator& o : voice.oscillators) EXPECT_EQ(o.note, 60.0f);
    EXPECT_EQ(voice.filterRouting, 2);
    EXPECT_EQ(voice.keySync, 1);
    apply(PatchBuilder().set(patchbyte::transpose, 52));
    // Transpose is centred on 64, so 52 means 12 semitones down: 60 becomes 48. The voice
    // remembers it, and the noteOn below turns key 70 into 58 without another update.
    for (const Oscillator& o : voice.oscillators) EXPECT_EQ(o.note, 48.0f);
    voice.noteOn(70, 90);
    for (const Oscillator& o : voice.oscillators) EXPECT_EQ(o.note, 58.0f);
    EXPECT_EQ(voice.velocity, 90.0f);
}

TEST_F(VoiceParamsApplied, ModulationUsesTheVoicesOwnSources) {
    // Velocity drives the pan: the update before a note on still sees the previous note.
    const PatchBuilder builder =
        PatchBuilder().set(patchbyte::pan, 0).mod(modsource::velocity, 127, patchbyte::pan);
    voice.velocity = 0.0f;
    apply(builder);
    EXPECT_EQ(voice.panRight, 0.0f);
    voice.noteOn(60, 64);
    apply(builder);
    // The amount 127 scales by 63 / 64, so velocity 64 on a pan byte of 0 gives exactly 63.
    EXPECT_EQ(params.values[patchbyte::pan], 63.0f);
}

TEST_F(VoiceParamsApplied, KeySyncOnNoteOn) {
    apply(PatchBuilder().set(patchbyte::keySync, 0));
    voice.noteOn(60, 100);
    // Lifts the envelope above zero, since a level of 0 could not show whether a later noteOn kept
    // or cleared it.
    for (int i = 0; i < 50; ++i) voice.tick();
    voice.oscillators[0].phase = 12345;
    voice.amp = 0.5f;
    const float level = voice.envelopes[0].level;
    ASSERT_GT(level, 0.0f);

    voice.noteOn(62, 100); // no sync: the phase runs on, the envelope restarts its attack from its level
    EXPECT_EQ(voice.oscillators[0].phase, 12345u);
    EXPECT_EQ(voice.envelopes[0].state, 1);
    EXPECT_EQ(voice.envelopes[0].level, level);

    apply(PatchBuilder().set(patchbyte::keySync, 1));
    voice.oscillators[0].phase = 12345;
    // Key sync 1 restarts the oscillator phase only; envelope level and amplitude carry on, which
    // avoids a jump in loudness.
    voice.noteOn(62, 100);
    EXPECT_EQ(voice.oscillators[0].phase, 0u);
    EXPECT_EQ(voice.envelopes[0].level, level);
    EXPECT_EQ(voice.amp, 0.5f);

    apply(PatchBuilder().set(patchbyte::keySync, 2));
    voice.filters[0].low = 1.0f;
    // Key sync 2 also clears the envelope levels, the amplitude and the filter memory, so the note
    // starts from silence.
    voice.noteOn(62, 100);
    EXPECT_EQ(voice.envelopes[0].level, 0.0f);
    EXPECT_EQ(voice.envelopes[1].level, 0.0f);
    EXPECT_EQ(voice.amp, 0.0f);
    EXPECT_EQ(voice.filters[0].low, 0.0f);
}

TEST_F(VoiceParamsApplied, TickSetsARampToTheEnvelope) {
    apply(PatchBuilder());
    voice.noteOn(60, 100);
    voice.tick();
    // Division by 128 first scales the envelope output to a gain, then spreads the change from the
    // current amplitude, 0 here, over the 128 frames of a block.
    EXPECT_EQ(voice.ampStep, (voice.envelopes[0].output / 128.0f - 0.0f) / 128.0f);
    float mix[2 * maxBlockFrames] = {};
    float work[maxBlockFrames];
    float second[maxBlockFrames];
    float bus[2 * maxBlockFrames] = {};
    voice.render(128, VoiceBuffers{work, second, mix, bus, bus});
    // Adding the step 128 times accumulates rounding, so the end of the ramp is compared with a
    // tolerance.
    EXPECT_NEAR(voice.amp, voice.envelopes[0].output / 128.0f, 1e-5f);
}

TEST_F(VoiceParamsApplied, SilentVoiceStillAddsTheGuard) {
    apply(PatchBuilder().set(patchbyte::osc1 + patchbyte::Osc::mode, 0));
    voice.noteOn(60, 100);
    voice.tick();
    float mix[2 * maxBlockFrames] = {};
    float work[maxBlockFrames];
    float second[maxBlockFrames];
    float bus[2 * maxBlockFrames] = {};
    voice.render(128, VoiceBuffers{work, second, mix, bus, bus});
    // The mix buffer has two floats per frame, hence 256. It starts at zero and the comparison is
    // exact, so the guard must be added once to each sample.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(mix[i], denormalGuard);
}

TEST_F(VoiceParamsApplied, SingleRoutingLeavesFilter2Alone) {
    apply(PatchBuilder()
              .set(patchbyte::filterRouting, 0)
              .set(patchbyte::filter1, 1)
              .set(patchbyte::filter1 + patchbyte::Filt::cutoff, 60)
              .set(patchbyte::filter2, 1)
              .set(patchbyte::filter2 + patchbyte::Filt::cutoff, 60));
    voice.noteOn(60, 100);
    voice.tick();
    float mix[2 * maxBlockFrames] = {};
    float work[maxBlockFrames];
    float second[maxBlockFrames];
    float bus[2 * maxBlockFrames] = {};
    voice.render(128, VoiceBuffers{work, second, mix, bus, bus});
    EXPECT_NE(voice.filters[0].low, 0.0f);
    EXPECT_EQ(voice.filters[1].low, 0.0f);
    EXPECT_EQ(voice.filters[1].band, 0.0f);
}

} // namespace
