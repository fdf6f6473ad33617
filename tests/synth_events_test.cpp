// Event input and voice allocation: streams against voice counts, programs
// and the voice tables.
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds MIDI-style byte streams to a fresh engine and checks which voices, programs and
// controllers result. A note on a channel already at its program's polyphony reuses one of that
// channel's voices, a released one before the oldest held one. Below that limit it takes a free
// voice, and once all 64 are in use the oldest released voice on any channel, or else the oldest
// held one. Age is the stamp given at note on. The tests read the engine's arrays directly, so
// they depend on voice indices being handed out in ascending order after an init.
class SynthEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        useFixedSeeds(1);
        // Programs 0..7: polyphony 8 everywhere except program 1 (1), 2 (4), 3 (0), 4 (16).
        std::vector<PatchBuilder> patches(8);
        patches[1].set(patchbyte::polyphony, 1);
        patches[2].set(patchbyte::polyphony, 4);
        patches[3].set(patchbyte::polyphony, 0);
        patches[4].set(patchbyte::polyphony, 16);
        bank = makeBank(patches);
        s = makeInstance();
        synthInit(s.get(), bank.data(), 44100);
        synthSetGlobals(s.get(), GlobalBytes().bytes);
    }

    // Entries 0 to 15 are the channels and entry 16 is the total, hence the 17 slots. Released
    // voices that have not been freed are still included, which is where this differs from held().
    std::vector<int32_t> counts() {
        std::vector<int32_t> c(17);
        synthGetVoiceCounts(s.get(), c.data());
        return c;
    }

    // Counts voices that belong to the channel and still have their gate on. A released voice
    // keeps its channel but has gate 0, so it is left out here. Channels are 0-based: 0x91
    // addresses channel 1.
    int32_t held(int32_t channel) {
        int32_t n = 0;
        for (int32_t v = 0; v < synthVoiceCount; ++v)
            if (s->voiceChannel[v] == channel && s->voices[v].gate != 0) ++n;
        return n;
    }

    // The engine keeps the raw pointer to these bytes, even across a reset, so the vector must not
    // be resized or replaced after synthInit. Being declared before the instance, it is also
    // destroyed after it.
    std::vector<uint8_t> bank;
    std::unique_ptr<SynthInstance> s;
};

// The two voice lists differ exactly by the released voices: after a note on and its note off, a
// channel expects 1 in voices and 0 in held.
struct StreamCase {
    const char* name;
    std::vector<std::vector<int>> streams; // each sent as one stream, end byte appended
    std::vector<int32_t> voices;           // expected counts of channels 0..3
    std::vector<int32_t> held;             // expected held (gate on) voices of channels 0..3
    std::vector<int32_t> programs;         // expected programs of channels 0..3
};

// The end byte is what stops the parser, as no length is passed. Running status survives it, so a
// later call may begin with data bytes.
void send(SynthInstance* s, const std::vector<int>& bytes) {
    std::vector<uint8_t> stream(bytes.begin(), bytes.end());
    stream.push_back(endOfStream);
    synthProcessEvents(s, stream.data());
}

TEST_F(SynthEvents, StreamTable) {
    // In the 0xF8 row key 60 sounds, then 1, 2, 3 and the next stream's 62, 100 are skipped
    // because the system status stays current, and 0x90 starts key 63: two voices. A reset instead
    // leaves no running status, so 0x40 ends its stream and the following 62, 100 starts nothing.
    // In the row cut short by a status byte, 60 is discarded when 0x91 arrives, and only key 61 on
    // channel 1 sounds.
    const std::vector<StreamCase> cases = {
        {"empty stream", {{}}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"running status within and across streams",
         {{0x90, 60, 100, 64, 100}, {62, 100}},
         {3, 0, 0, 0},
         {3, 0, 0, 0},
         {0, 0, 0, 0}},
        {"velocity 0 is a note off",
         {{0x91, 60, 100}, {0x91, 60, 0}},
         {0, 1, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"note off releases, the voice still counts",
         {{0x92, 60, 100, 0x82, 60, 64}},
         {0, 0, 1, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"two voices of one key: one note off each",
         {{0x90, 60, 100, 60, 90}, {0x80, 60, 0}},
         {2, 0, 0, 0},
         {1, 0, 0, 0},
         {0, 0, 0, 0}},
        {"note off of an already released key changes nothing",
         {{0x90, 60, 100, 0x80, 60, 0, 60, 0}},
         {1, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"pressure, pitch bend and controller 0 do nothing",
         {{0xA0, 60, 10, 0xD0, 5, 0xE0, 0, 64, 0xB0, 0, 5, 0x90, 60, 100}},
         {1, 0, 0, 0},
         {1, 0, 0, 0},
         {0, 0, 0, 0}},
        {"program change frees the channel's voices",
         {{0x90, 60, 100, 0x91, 61, 100}, {0xC0, 5}},
         {0, 1, 0, 0},
         {0, 1, 0, 0},
         {5, 0, 0, 0}},
        {"program change to the current program keeps the voices",
         {{0x90, 60, 100, 0xC0, 0}},
         {1, 0, 0, 0},
         {1, 0, 0, 0},
         {0, 0, 0, 0}},
        {"program change selects the patch", {{0xC3, 5}}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 5}},
        {"all sound off frees at once",
         {{0x90, 60, 100, 62, 100, 0x91, 60, 100, 0xB0, 120, 0}},
         {0, 1, 0, 0},
         {0, 1, 0, 0},
         {0, 0, 0, 0}},
        {"all notes off releases",
         {{0x90, 60, 100, 62, 100, 0x91, 60, 100, 0xB0, 123, 0}},
         {2, 1, 0, 0},
         {0, 1, 0, 0},
         {0, 0, 0, 0}},
        {"reset then a data byte ends the stream",
         {{0x90, 60, 100, 0xC1, 2}, {0xFF, 0x40, 0x64}, {62, 100}},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"data byte with no running status ends the stream",
         {{60, 100, 0x90, 61, 100}},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"data bytes after a system status are skipped, across streams too",
         {{0x90, 60, 100, 0xF8, 1, 2, 3}, {62, 100}, {0x90, 63, 100, 0xF8, 4}},
         {2, 0, 0, 0},
         {2, 0, 0, 0},
         {0, 0, 0, 0}},
        {"a note cut short by the end byte is dropped",
         {{0x90, 60}},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"a note cut short by a status byte is dropped",
         {{0x90, 60, 0x91, 61, 100}},
         {0, 1, 0, 0},
         {0, 1, 0, 0},
         {0, 0, 0, 0}},
        {"polyphony 0 with no voice drops the note",
         {{0xC2, 3, 0x92, 60, 100}},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 3, 0}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own init, since voices, programs and running status would otherwise
        // carry over from the row before. The streams inside one row share that state on purpose.
        synthInit(s.get(), bank.data(), 44100);
        for (const auto& stream : c.streams) send(s.get(), stream);
        const std::vector<int32_t> got = counts();
        std::vector<int32_t> programs(16);
        synthGetPrograms(s.get(), programs.data());
        int32_t total = 0;
        for (int32_t ch = 0; ch < 16; ++ch) total += got[ch];
        // The total must agree with the sum over all 16 channels, so a voice whose owner changed
        // cannot be counted twice or lost.
        EXPECT_EQ(got[16], total);
        for (int32_t ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(got[ch], c.voices[ch]) << "channel " << ch;
            EXPECT_EQ(held(ch), c.held[ch]) << "channel " << ch;
            EXPECT_EQ(programs[ch], c.programs[ch]) << "channel " << ch;
        }
    }
}

TEST_F(SynthEvents, InitialState) {
    std::vector<int32_t> programs(16, -1);
    synthGetPrograms(s.get(), programs.data());
    for (int32_t ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(programs[ch], 0);
        // Controller n is stored at index n - 1, so index 6 is controller 7. It alone starts at
        // 127, the others at 0.
        EXPECT_EQ(s->channelControls[ch].controllers[6], 127);
        for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(s->channelControls[ch].controllers[k], 0);
    }
    EXPECT_EQ(counts()[16], 0);
    EXPECT_EQ(s->runningStatus, 0);
    EXPECT_EQ(synthBlockLength(s.get()), 128);
}

TEST_F(SynthEvents, ControllersAndProgramChange) {
    // One status byte serves all the pairs through running status: controller 1 gets 11, 6 gets 66
    // and 7 gets 77, found at indices 0, 5 and 6.
    sendEvents(s.get(), {0xB2, 1, 11, 6, 66, 7, 77, 8, 88});
    EXPECT_EQ(s->channelControls[2].controllers[0], 11);
    EXPECT_EQ(s->channelControls[2].controllers[5], 66);
    EXPECT_EQ(s->channelControls[2].controllers[6], 77);
    // Program change, even to the current program, zeroes 1-6 and keeps 7.
    sendEvents(s.get(), {0xC2, 0});
    EXPECT_EQ(s->channelControls[2].controllers[0], 0);
    EXPECT_EQ(s->channelControls[2].controllers[5], 0);
    EXPECT_EQ(s->channelControls[2].controllers[6], 77);
}

// A voice is stamped with the counter's value before the counter advances, so five notes carry
// stamps 0 to 4 and leave it at 5. The stealing tests below rely on this order to know which voice
// is the oldest.
TEST_F(SynthEvents, SuccessiveNotesTakeVoicesInOrder) {
    for (int key = 40; key < 45; ++key) sendEvents(s.get(), {0x90, key, 100});
    for (int32_t v = 0; v < 5; ++v) {
        EXPECT_EQ(s->voiceChannel[v], 0);
        EXPECT_EQ(s->voices[v].key, 40 + v);
        EXPECT_EQ(s->voiceStamp[v], static_cast<uint32_t>(v));
    }
    EXPECT_EQ(s->channelLastVoice[0], 4);
    EXPECT_EQ(s->noteCounter, 5u);
}

// A note off releases a single matching voice whose gate is still on. The second note off passes
// over voice 0, already released, and reaches voice 1.
TEST_F(SynthEvents, TwoVoicesOfOneKeyReleaseLowerFirst) {
    sendEvents(s.get(), {0x90, 60, 100, 60, 100});
    sendEvents(s.get(), {0x80, 60, 0});
    EXPECT_EQ(s->voices[0].gate, 0);
    EXPECT_EQ(s->voices[1].gate, 1);
    sendEvents(s.get(), {0x80, 60, 0});
    EXPECT_EQ(s->voices[1].gate, 0);
}

TEST_F(SynthEvents, PolyphonyOneTakesOverTheChannelsVoice) {
    sendEvents(s.get(), {0xC1, 1, 0x91, 60, 100});
    // Program 1 allows one voice, so key 62 replaces key 60 in voice 0 although other voices are
    // free.
    sendEvents(s.get(), {0x91, 62, 100});
    EXPECT_EQ(counts()[1], 1);
    EXPECT_EQ(s->voices[0].key, 62);
    // The first key's note was forgotten: its note off finds nothing.
    sendEvents(s.get(), {0x81, 60, 0});
    EXPECT_EQ(s->voices[0].gate, 1);
}

TEST_F(SynthEvents, PolyphonyStealsTheChannelsOldestHeldVoice) {
    // Keys 60 to 63 fill the four voices of program 2 with stamps 0 to 3. Key 64 is the fifth, so
    // it takes voice 0, the lowest stamp, and gets stamp 4.
    sendEvents(s.get(), {0xC1, 2, 0x91, 60, 100, 61, 100, 62, 100, 63, 100, 64, 100});
    EXPECT_EQ(counts()[1], 4);
    EXPECT_EQ(s->voiceChannel[4], -1); // free voices exist, yet the channel's oldest is taken
    EXPECT_EQ(s->voices[0].key, 64);
    EXPECT_EQ(s->voiceStamp[0], 4u);
}

// Being released outranks being old: voice 2 is chosen over voices 0 and 1, which have lower
// stamps but are still held.
TEST_F(SynthEvents, PolyphonyPrefersTheChannelsReleasedVoice) {
    sendEvents(s.get(), {0xC1, 2, 0x91, 60, 100, 61, 100, 62, 100, 63, 100});
    sendEvents(s.get(), {0x81, 62, 0}); // voice 2 released; voices 0 and 1 are older
    sendEvents(s.get(), {0x91, 64, 100});
    EXPECT_EQ(s->voices[2].key, 64);
    EXPECT_EQ(s->voices[0].key, 60);
}

TEST_F(SynthEvents, FullSynthTakesTheOldestReleasedVoiceAnywhere) {
    // 64 voices over channels 0..3 with polyphony 16 each (program 4).
    for (int ch = 0; ch < 4; ++ch) {
        sendEvents(s.get(), {0xC0 + ch, 4});
        // Voices fill in order, so key 30 + k on channel ch lands in voice 16 * ch + k. Key 35 on
        // channel 2 is voice 37, and key 40 on channel 1 is voice 26.
        for (int k = 0; k < 16; ++k) sendEvents(s.get(), {0x90 + ch, 30 + k, 100});
    }
    EXPECT_EQ(counts()[16], 64);
    // Voice 37 is released first, yet 26 is taken: age counts from the note on, not from the
    // release.
    sendEvents(s.get(), {0x82, 35, 0, 0x81, 40, 0}); // voices 37 and 26 released; 26 is older
    sendEvents(s.get(), {0xC5, 4, 0x95, 90, 100});
    EXPECT_EQ(s->voiceChannel[26], 5);
    EXPECT_EQ(s->voices[26].key, 90);
    EXPECT_EQ(s->voiceChannel[37], 2);
}

TEST_F(SynthEvents, FullSynthOfHeldVoicesTakesTheOldestVoice) {
    for (int ch = 0; ch < 4; ++ch) {
        sendEvents(s.get(), {0xC0 + ch, 4});
        for (int k = 0; k < 16; ++k) sendEvents(s.get(), {0x90 + ch, 30 + k, 100});
    }
    // With one of its eight voices at most in use, channel 5 is under its limit and has no reason
    // to give up its own voice, so the search covers the whole synth.
    sendEvents(s.get(), {0x95, 90, 100}); // channel 5, polyphony 8, holds nothing
    EXPECT_EQ(s->voiceChannel[0], 5);
    sendEvents(s.get(), {0x95, 91, 100});
    EXPECT_EQ(s->voiceChannel[1], 5);
    // Voices 0 and 1 both belonged to channel 0, so its 16 voices drop to 14. The second note does
    // not retake voice 0, whose new stamp is now the highest.
    EXPECT_EQ(counts()[0], 14);
}

TEST_F(SynthEvents, ReleasedVoiceCountsTowardsPolyphonyUntilFreed) {
    sendEvents(s.get(), {0xC1, 1, 0x91, 60, 100, 0x81, 60, 0});
    sendEvents(s.get(), {0x91, 62, 100});
    EXPECT_EQ(counts()[1], 1); // the released voice was taken, not a free one
    EXPECT_EQ(s->voices[0].key, 62);
}

TEST_F(SynthEvents, SpeechHooksOnChannel16) {
    speech::SpeechSynth& speech = *static_cast<SpeechSynth*>(synthSpeechState(s.get()));
    // Note on reaches the speech synthesizer before allocation, even when it then steals.
    sendEvents(s.get(), {0xCF, 1, 0x9F, 60, 100});
    speech.waitNoteOn = 1;
    sendEvents(s.get(), {0x9F, 62, 100});
    EXPECT_EQ(speech.waitNoteOn, 0);
    // Note off reaches it even when no voice matches.
    speech.waitNoteOff = 1;
    sendEvents(s.get(), {0x8F, 99, 0});
    EXPECT_EQ(speech.waitNoteOff, 0);
    speech.waitNoteOff = 1;
    // All notes off ends the wait for a note off just as a single note off does.
    sendEvents(s.get(), {0xBF, 123, 0});
    EXPECT_EQ(speech.waitNoteOff, 0);
    // Controller 4 reaches it after being stored: 70 sets seven ticks per step.
    sendEvents(s.get(), {0xBF, 4, 70});
    EXPECT_EQ(s->channelControls[15].controllers[3], 70);
    EXPECT_EQ(speech.stepTicks, 7);
    // Other channels do not touch it.
    speech.waitNoteOn = 1;
    sendEvents(s.get(), {0x9E, 60, 100, 0xBE, 4, 80});
    EXPECT_EQ(speech.waitNoteOn, 1);
    EXPECT_EQ(speech.stepTicks, 7);
}

TEST_F(SynthEvents, ResetStartsOver) {
    sendEvents(s.get(), {0x90, 60, 100, 0xC1, 5, 0xB2, 7, 10});
    // A reset inside the stream clears voices, programs, controllers and the note counter but
    // keeps the bank pointer and the sample rate, so the engine can play on without another
    // synthInit.
    sendEvents(s.get(), {0xFF});
    std::vector<int32_t> programs(16);
    synthGetPrograms(s.get(), programs.data());
    EXPECT_EQ(programs[1], 0);
    EXPECT_EQ(s->channelControls[2].controllers[6], 127);
    EXPECT_EQ(counts()[16], 0);
    EXPECT_EQ(s->noteCounter, 0u);
    EXPECT_EQ(s->patchBank, bank.data());
    EXPECT_EQ(s->sampleRate, 44100);
    // The globals are not re-applied: the output is silent until they are set again.
    EXPECT_EQ(s->masterCut.highCutCoefficient, 0.0f);
}

} // namespace
