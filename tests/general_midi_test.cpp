// What `songtool import` makes of General MIDI files: the meanings of the
// seven controller lists, the wiring of the patches to them, the sustain
// pedal, the bend range, the drum split and the grouped report.
#include "authoring/GeneralMidi.h"
#include "authoring/MidiFile.h"
#include "authoring/PatchFile.h"
#include "player/SongPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace authoring;

namespace {

// A format 0 file at 96 ticks per beat around raw track bytes (end of track added).
MidiFile midiOf(std::vector<uint8_t> track) {
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    const uint8_t header[] = {'M',
                              'T',
                              'h',
                              'd',
                              0,
                              0,
                              0,
                              6,
                              0,
                              0,
                              0,
                              1,
                              0,
                              96,
                              'M',
                              'T',
                              'r',
                              'k',
                              0,
                              0,
                              uint8_t(track.size() >> 8),
                              uint8_t(track.size())};
    std::vector<uint8_t> bytes(sizeof header + track.size());
    std::copy(std::begin(header), std::end(header), bytes.begin());
    std::copy(track.begin(), track.end(), bytes.begin() + long(sizeof header));
    return parseMidiFile(bytes, "t.mid");
}

SongData convert(const std::vector<uint8_t>& track, Warnings* warnings = nullptr) {
    SongData song; // 128 ticks per beat: file ticks x 4/3
    Warnings own;
    songFromGeneralMidi(midiOf(track), song, warnings ? *warnings : own);
    return song;
}

// Value of list `list` (1..7) of channel c at tick (the last record at or before it).
int valueAt(const SongData& song, int c, int list, uint32_t tick) {
    int value = -1;
    for (const ValueRecord& r : song.channels[size_t(c)].controllers[size_t(list - 1)])
        if (r.tick <= tick) value = r.value;
    return value;
}

// A patch parameter as the engine builds it: the byte, then each entry's
// source x (amount - 64) / 64 added in list order and held to 0..128.
float modulated(const Patch& patch, int index, const std::array<int, 8>& controllers) {
    float value = float(patch.params[size_t(index)]);
    for (const ModEntryBytes& m : patch.mods) {
        if (m.destination != index || m.source < 1 || m.source > 7) continue;
        value += float(controllers[m.source]) * (float(m.amount) - 64.0f) / 64.0f;
        value = std::clamp(value, 0.0f, 128.0f);
    }
    return value;
}

} // namespace

TEST(GeneralMidi, LoudnessAndBendValues) {
    // loudness = round(127 (v/127)^2 (e/127)^2), worked out by hand
    struct Loud {
        int volume, expression, value;
    };
    for (const Loud& c :
         std::vector<Loud>{{127, 127, 127}, {100, 127, 79}, {127, 64, 32}, {64, 64, 8}, {0, 127, 0}})
        EXPECT_EQ(loudnessValue(c.volume, c.expression), c.value) << c.volume << " " << c.expression;
    // coarse steps of 1/4 semitone, fine steps of 1/64 for the rest
    struct Bend {
        double semitones;
        int coarse, fine;
    };
    for (const Bend& c : std::vector<Bend>{{0.0, 64, 64},
                                           {2.0, 72, 64},
                                           {-2.0, 56, 64},
                                           {0.515625, 66, 65},  // 2 quarters + 1/64
                                           {1.0 / 3.0, 65, 69}, // 1/4 + 5/64 = 0.328
                                           {-16.0, 0, 64},
                                           {20.0, 127, 127}}) { // beyond reach: held at the end
        auto [coarse, fine] = bendValues(c.semitones);
        EXPECT_EQ(coarse, c.coarse) << c.semitones;
        EXPECT_EQ(fine, c.fine) << c.semitones;
    }
}

TEST(GeneralMidi, WiredPatchPlaysTheFileValuesAtItsOwnSettings) {
    Patch patch;
    patch.params = defaultPatchParams();
    patch.params[1] = 76;               // an octave up
    patch.params[0] = 80;               // a little right
    patch.params[59] = 100;             // volume
    patch.params[64] = 40;              // reverb send
    patch.params[72] = 84;              // chorus wet
    patch.mods.push_back({7, 127, 59}); // the patch's own volume entry goes
    patch.mods.push_back({1, 80, 50});  // the modulation wheel stays
    Patch wired = wireForImport(patch);
    EXPECT_EQ(std::count_if(wired.mods.begin(), wired.mods.end(), [](auto m) { return m.source == 1; }), 1);

    // controllers[k] = value of list k
    auto at = [&](int index, std::array<int, 8> lists) { return modulated(wired, index, lists); };
    std::array<int, 8> rest = {0,  0,  64, 64,
                               64, 64, 64, 127}; // no bend, centre pan, sends at 64, full loudness
    EXPECT_FLOAT_EQ(at(1, rest), 76.0f);
    std::array<int, 8> bent = rest;
    std::tie(bent[2], bent[6]) = bendValues(2.0);
    EXPECT_FLOAT_EQ(at(1, bent), 78.0f);
    std::tie(bent[2], bent[6]) = bendValues(-12.0);
    EXPECT_FLOAT_EQ(at(1, bent), 64.0f);
    std::tie(bent[2], bent[6]) = bendValues(1.0 / 3.0);
    EXPECT_NEAR(at(1, bent), 76.0f + 1.0f / 3.0f, 1.0f / 128.0f);
    EXPECT_FLOAT_EQ(at(0, rest), 80.0f);      // pan 64: the patch's own pan
    EXPECT_FLOAT_EQ(at(59, rest), 99.21875f); // 127 x 50/64
    EXPECT_FLOAT_EQ(at(64, rest), 40.0f);
    EXPECT_FLOAT_EQ(at(72, rest), 84.0f);
    std::array<int, 8> off = {0, 0, 64, 0, 0, 0, 64, 0}; // hard left, no sends, silent
    EXPECT_FLOAT_EQ(at(0, off), 17.0f);
    EXPECT_FLOAT_EQ(at(59, off), 0.0f);
    EXPECT_FLOAT_EQ(at(64, off), 0.0f);
    EXPECT_FLOAT_EQ(at(72, off), 74.0f); // half of the chorus: 64 + 20/2
}

// The file's pan (list 3) around the patch's own pan: 64 in the file gives
// the patch's pan, 0 and 127 reach towards the ends, on either side of centre.
TEST(GeneralMidi, FilePanMovesThePatchFromItsOwnPan) {
    struct Case {
        int own, file;
        float pan;
    };
    // own >= 63: base own - 63, + file x 63/64; own < 63: base 0, + file x own/64
    const Case cases[] = {
        {80, 64, 80.0f}, {80, 0, 17.0f}, {80, 127, 128.0f},      // 17 + 125.015625, held at 128
        {64, 64, 64.0f}, {64, 0, 1.0f},  {64, 127, 126.015625f}, //
        {40, 64, 40.0f}, {40, 0, 0.0f},  {40, 127, 79.375f},     // 127 x 40/64
        {0, 64, 0.0f},   {0, 127, 0.0f},                         // a hard-left patch stays there
    };
    for (const Case& c : cases) {
        Patch patch;
        patch.params = defaultPatchParams();
        patch.params[0] = uint8_t(c.own);
        const std::array<int, 8> lists = {0, 0, 64, c.file, 64, 64, 64, 127};
        EXPECT_FLOAT_EQ(modulated(wireForImport(patch), 0, lists), c.pan)
            << "own " << c.own << " file " << c.file;
    }
}

// The import's resolution gives a whole number of frames per tick at 44,100
// Hz: 441 x microseconds per beat / (ticks per beat x 10000) frames. At
// 500000 us that is 22050 / tpb, whole for the divisors of 22050 =
// 2 x 3^2 x 5^2 x 7^2 (98, 105, 126, ..., 735, 882 up to 960); at 490000 us
// 21609 / tpb (divisors of 3^2 x 7^4: 147, 441); 468750 us never gives a
// whole number (441 x 468750 is not a multiple of 10000).
TEST(GeneralMidi, TicksPerBeatKeepsTheTemposWhole) {
    auto tempo = [](uint32_t tick, uint32_t micros) {
        return MidiEvent{tick, 0xFF, 0x51, 0, {uint8_t(micros >> 16), uint8_t(micros >> 8), uint8_t(micros)}};
    };
    auto note = [](uint32_t tick) { return MidiEvent{tick, 0x90, 60, 100, {}}; };
    struct Case {
        const char* what;
        uint16_t division;
        std::vector<MidiEvent> events;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"no tempo event: 120 bpm, the finest divisor of 22050", 96, {note(0), note(960)}, 882},
        {"a division that divides 735: positions stay exact", 105, {note(0), note(1050)}, 735},
        {"two tempos that 441 holds both", 96, {tempo(0, 500000), tempo(960, 490000), note(1920)}, 441},
        {"a tempo that nothing holds leaves the other",
         96,
         {tempo(0, 468750), tempo(9600, 500000), note(9700)},
         882},
    };
    for (const Case& c : cases) {
        MidiFile file;
        file.division = c.division;
        file.tracks.push_back(MidiTrack{c.events});
        EXPECT_EQ(ticksPerBeatFor(file), c.expected) << c.what;
    }
}

TEST(GeneralMidi, SustainPedalHoldsNoteOffsUntilItRises) {
    // file ticks x 4/3 = song ticks
    SongData song = convert({
        0x00, 0x90, 60, 100, // t0 on 60
        0x00, 0x91, 60, 100, // t0 on 60, channel 2 (no pedal)
        0x18, 0xB0, 64, 127, // t24 pedal down
        0x18, 0x80, 60, 0,   // t48 off: held
        0x00, 0x81, 60, 0,   // t48 off on channel 2: at once
        0x18, 0x90, 60, 90,  // t72 on 60 again
        0x00, 0x90, 60, 0,   // t72 off: held
        0x18, 0xB0, 64, 0,   // t96 pedal up: both offs here
        0x18, 0x90, 62, 90,  // t120 on 62, never ended
    });
    std::vector<std::pair<uint32_t, int>> got;
    for (const NoteRecord& n : song.channels[0].notes) got.push_back({n.tick, n.velocity});
    std::vector<std::pair<uint32_t, int>> expected = {{0, 100}, {96, 90}, {128, 0}, {128, 0}, {160, 90}};
    EXPECT_EQ(got, expected);
    ASSERT_EQ(song.channels[1].notes.size(), 2u);
    EXPECT_EQ(song.channels[1].notes[1].tick, 64u);
}

TEST(GeneralMidi, BendRangeProgramChangesAndControllerLists) {
    SongData song = convert({
        0x00, 0x90, 60,   100,                                         // a note, so the channel is kept
        0x00, 0xB0, 101,  0,    0x00, 0xB0, 100, 0, 0x00, 0xB0, 6, 12, // bend range 12
        0x00, 0xE0, 0x00, 0x60,                                        // +6 semitones (raw 12288)
        0x00, 0xB0, 10,   20,                                          // pan
        0x00, 0xB0, 7,    127,                                         // volume
        0x18, 0xB0, 11,   64,                                          // t24 expression
        0x18, 0xC0, 5,                                                 // t48 program change
        0x18, 0xB0, 101,  0,    0x00, 0xB0, 100, 1, 0x00, 0xB0, 6, 70, // fine tuning: not carried
    });
    EXPECT_EQ(valueAt(song, 0, ListBendCoarse, 0), 88); // 64 + 6 x 4
    EXPECT_EQ(valueAt(song, 0, ListBendFine, 0), 64);
    EXPECT_EQ(valueAt(song, 0, ListPan, 0), 20);
    EXPECT_EQ(valueAt(song, 0, ListReverb, 0), 40); // the default send
    EXPECT_EQ(valueAt(song, 0, ListLoudness, 0), 127);
    EXPECT_EQ(valueAt(song, 0, ListLoudness, 32), 32);
    // The program change zeroes lists 1 to 6 in the engine: each gets a record on its tick.
    ASSERT_EQ(song.channels[0].programs.size(), 1u);
    EXPECT_EQ(song.channels[0].programs[0].tick, 64u);
    for (int list = 1; list <= 6; ++list) {
        const auto& records = song.channels[0].controllers[size_t(list - 1)];
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](auto r) { return r.tick == 64; })) << list;
    }
    EXPECT_EQ(valueAt(song, 0, ListPan, 64), 20);
    EXPECT_EQ(valueAt(song, 0, ListBendCoarse, 64), 88);
    // One record per tick and list, so that no extra sequencer steps are needed.
    for (const auto& records : song.channels[0].controllers)
        for (size_t i = 1; i < records.size(); ++i) EXPECT_LT(records[i - 1].tick, records[i].tick);
}

TEST(GeneralMidi, ReportIsGroupedAndRanked) {
    Warnings warnings;
    convert({0x00, 0x90, 60,   100,  0x00, 0xB0, 71, 1, 0x00, 0xB0, 74, 2, 0x00, 0xB0, 71, 3, // controllers
             0x00, 0xF0, 0x01, 0xF7,                                                          // sysex
             0x00, 0xD0, 5,    0x00, 0xD0, 6},                                                // pressure x2
            &warnings);
    std::vector<std::string> expected = {
        "channel pressure dropped (2 times)", "controllers 71, 74 dropped (3 messages)",
        "system exclusive messages dropped (the song image cannot carry them)"};
    EXPECT_EQ(warnings.report(), expected);
}

TEST(GeneralMidi, DrumKeysSpreadOverFreeChannels) {
    PatchSet set = parsePatchText("[[patch]]\nname = \"kit\"\ndrums = true\n"
                                  "[[patch]]\nname = \"kick\"\ndrum_keys = [35, 36]\n"
                                  "[[patch]]\nname = \"hats\"\ndrum_keys = \"42-46\"\n",
                                  "set.toml");
    auto parts = [&](std::vector<uint8_t> track, SongData& song) {
        Warnings warnings;
        song = convert(track, &warnings);
        return splitDrums(song, set, warnings);
    };
    SongData song;
    // channels 1 and 2 play; hats (3 notes) outnumber the kick (1)
    std::vector<DrumPart> split =
        parts({0x00, 0x90, 60, 90, 0x00, 0x91, 60, 90, 0x00, 0xB9, 10, 30, //
               0x00, 0x99, 36, 90, 0x00, 0x99, 42, 90, 0x00, 0x99, 44, 90, 0x00, 0x99, 46, 90},
              song);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].channel, 9);
    EXPECT_EQ(split[0].patch->name, "hats");
    EXPECT_EQ(split[1].channel, 2); // the first channel without notes
    EXPECT_EQ(split[1].patch->name, "kick");
    EXPECT_EQ(song.channels[9].notes.size(), 3u);
    ASSERT_EQ(song.channels[2].notes.size(), 1u);
    EXPECT_EQ(song.channels[2].notes[0].key, 36);
    EXPECT_EQ(valueAt(song, 2, ListPan, 0), 30); // channel 10's controllers go along

    // A key no patch claims keeps channel 10 for the whole kit.
    split = parts({0x00, 0x99, 36, 90, 0x00, 0x99, 42, 90, 0x00, 0x99, 56, 90}, song);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[0].channel, 9);
    EXPECT_EQ(split[0].patch->name, "kit");
    EXPECT_EQ(song.channels[9].notes.size(), 1u);
    EXPECT_EQ(song.channels[9].notes[0].key, 56);

    // No free channel: every part but the first stays on channel 10 with the kit.
    std::vector<uint8_t> busy;
    for (uint8_t c = 0; c < 16; ++c)
        if (c != 9) busy.insert(busy.end(), {0x00, uint8_t(0x90 + c), 60, 90});
    busy.insert(busy.end(), {0x00, 0x99, 36, 90, 0x00, 0x99, 42, 90});
    split = parts(busy, song);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].patch->name, "kit");
    EXPECT_EQ(song.channels[9].notes.size(), 2u);
}

// A drum patch with fixed notes plays them in place of the file's keys, on
// and off alike; keys it does not list, and keys that end up on the whole
// kit, keep the file's key.
TEST(GeneralMidi, DrumNotesReplaceTheKeysOfTheirPart) {
    PatchSet set = parsePatchText("[[patch]]\nname = \"kit\"\ndrums = true\n"
                                  "[[patch]]\nname = \"hand\"\ndrum_keys = [60, 61, 64]\n"
                                  "drum_notes = { 60 = 82, 64 = 60 }\n",
                                  "set.toml");
    auto keysOn = [](const SongData& song, int channel) {
        std::vector<std::pair<int, int>> keys; // key, velocity
        for (const NoteRecord& n : song.channels[size_t(channel)].notes) keys.push_back({n.key, n.velocity});
        return keys;
    };
    const std::vector<uint8_t> hits = {0x00, 0x99, 60, 90, 0x10, 0x89, 60, 0,  0x00, 0x99, 64, 80,
                                       0x10, 0x99, 64, 0,  0x00, 0x99, 61, 70, 0x10, 0x89, 61, 0};
    Warnings warnings;
    SongData song = convert(hits, &warnings);
    std::vector<DrumPart> split = splitDrums(song, set, warnings);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].patch->name, "hand");
    const std::vector<std::pair<int, int>> fixed = {{82, 90}, {82, 0}, {60, 80}, {60, 0}, {61, 70}, {61, 0}};
    EXPECT_EQ(keysOn(song, 9), fixed);

    // With every other channel busy and a key no patch claims, the kit plays
    // everything on channel 10 at the file's keys.
    std::vector<uint8_t> busy;
    for (uint8_t c = 0; c < 16; ++c)
        if (c != 9) busy.insert(busy.end(), {0x00, uint8_t(0x90 + c), 50, 90});
    busy.insert(busy.end(), hits.begin(), hits.end());
    busy.insert(busy.end(), {0x00, 0x99, 36, 90});
    song = convert(busy, &warnings);
    split = splitDrums(song, set, warnings);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].patch->name, "kit");
    const std::vector<std::pair<int, int>> asWritten = {{60, 90}, {60, 0}, {64, 80}, {64, 0},
                                                        {61, 70}, {61, 0}, {36, 90}};
    EXPECT_EQ(keysOn(song, 9), asWritten);
}

namespace {

// One channel with a note message on every tick from 0 to last, at
// `micros` per beat from tick 0 (and `laterMicros` from `change` on).
SongData everyTick(uint32_t ticksPerBeat, uint32_t last, uint32_t micros, uint32_t change = 0,
                   uint32_t laterMicros = 0) {
    SongData song;
    song.ticksPerBeat = ticksPerBeat;
    song.tempos.push_back({0, micros});
    if (change) song.tempos.push_back({change, laterMicros});
    for (uint32_t t = 0; t <= last; ++t) song.channels[0].notes.push_back({t, 60, uint8_t(t % 2 ? 0 : 100)});
    return song;
}

} // namespace

// At 576923 microseconds per beat and 96 ticks per beat a tick is
// 441 x 576923 / 960000 = 265 + 23043/960000 frames; the player plays 265
// for each one-tick step (the rests would take 186,000 steps to carry a
// frame), so a song with a message on every tick runs ahead by 0.024 frames a
// tick. A gap of k < 41 ticks plays 265 k frames, so tick n belongs at
// round(n x 254423043 / 254400000): the first tick to move is 5521, where
// the lag passes half a tick (5521 x 23043 / 254400000 = 0.50008).
TEST(GeneralMidi, PositionsMoveToTheFrameNearestTheirTime) {
    SongData song = everyTick(96, 6000, 576923);
    alignToPlayerFrames(song);
    const auto& notes = song.channels[0].notes;
    ASSERT_EQ(notes.size(), 6001u);
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},       {1, 1},       {5520, 5520},
                                                   {5521, 5522}, {5522, 5523}, {6000, 6001}};
    for (auto [from, to] : cases) EXPECT_EQ(notes[from].tick, to) << "tick " << from;
    for (uint32_t n = 0; n <= 6000; ++n)
        ASSERT_EQ(notes[n].tick, uint32_t((2ull * n * 254423043 + 254400000) / (2ull * 254400000))) << n;

    // At 640000 microseconds a tick is 294 whole frames: from a tempo change
    // there on, the lag of the ticks before stays as it was (+1 tick, the
    // tempo change moving with its tick), and nothing at whole frames moves.
    SongData changed = everyTick(96, 6100, 576923, 6000, 640000);
    alignToPlayerFrames(changed);
    EXPECT_EQ(changed.tempos[1].tick, 6001u);
    EXPECT_EQ(changed.channels[0].notes[6050].tick, 6051u);
    EXPECT_EQ(changed.channels[0].notes[6100].tick, 6101u);
    SongData whole = everyTick(96, 3000, 640000);
    alignToPlayerFrames(whole);
    EXPECT_EQ(whole.channels[0].notes[3000].tick, 3000u);

    // Ten beats in one step lose only the fraction of one frame (254423.04
    // frames), so a sparse song keeps its ticks; the ten beats after the
    // change take 2822400 / 9600 = 294 frames a tick, not 265.
    SongData sparse;
    sparse.ticksPerBeat = 96;
    sparse.tempos = {{0, 576923}, {960, 640000}};
    sparse.channels[0].notes = {{0, 60, 100}, {960, 60, 0}, {1920, 62, 100}};
    alignToPlayerFrames(sparse);
    EXPECT_EQ(sparse.tempos[1].tick, 960u);
    EXPECT_EQ(sparse.channels[0].notes[1].tick, 960u);
    EXPECT_EQ(sparse.channels[0].notes[2].tick, 1920u);
}

// Played through the player's own tick-to-frame arithmetic, every aligned
// position lands within half a tick of its time by the tempo list, where
// the unaligned song drifts by several ticks; a channel without notes, which
// the player skips, keeps its positions.
TEST(GeneralMidi, AlignedSongPlaysOnTimeThroughThePlayer) {
    SongData song = everyTick(120, 40000, 576923);
    song.channels[3].controllers[0].push_back({39999, 5});
    SongData aligned = song;
    alignToPlayerFrames(aligned);
    EXPECT_EQ(aligned.channels[3].controllers[0][0].tick, 39999u);
    const uint64_t factor = 441ull * 576923, divisor = 120ull * 10000;
    auto worstError = [&](const SongData& s) {
        uint32_t accumulator = 0;
        uint64_t frame = 0;
        double worst = 0;
        for (size_t n = 1; n < s.channels[0].notes.size(); ++n) {
            frame += player::ticksToSamples(s.channels[0].notes[n - 1].tick, s.channels[0].notes[n].tick,
                                            factor, uint32_t(divisor), accumulator);
            worst = std::max(worst, std::fabs(double(frame) - double(n) * double(factor) / double(divisor)));
        }
        return worst;
    };
    const double tick = double(factor) / double(divisor); // 212.02 frames
    EXPECT_LE(worstError(aligned), tick / 2);
    EXPECT_GT(worstError(song), 3 * tick);
}

#ifdef SONG_SOURCE_DIR
// The reference kit's maracas (70) and shaker (82) measured 4.4 and 3.1 dB
// louder than the general set's single hits against the other programs, its
// cabasa (69) and tambourine (54) within 1 dB (scripts/calibrate-general.py).
// So the import must play 70 and 82 between 3 and 5 dB under 69 and 54:
// with volumes 20 and 32 the loudness list carries 10 and 16 steps, and
// 20 log10(10 / 16) = -4.08 dB.
TEST(GeneralMidi, MaracasAndShakerSitUnderTheOtherShakersAsInTheReferenceKit) {
    PatchSet set;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(SONG_SOURCE_DIR) + "/general")) {
        if (entry.path().extension() != ".toml" || entry.path().filename() == "globals.toml") continue;
        for (Patch& p : readPatchSet(entry.path().string()).patches) set.patches.push_back(p);
    }
    auto loudnessSteps = [&](int key) {
        const Patch* patch = set.forDrumKey(key);
        EXPECT_NE(patch, nullptr) << "drum key " << key;
        if (!patch) return 0;
        const Patch wired = wireForImport(*patch);
        auto it = std::find_if(wired.mods.begin(), wired.mods.end(),
                               [](const ModEntryBytes& m) { return m.source == ListLoudness; });
        EXPECT_NE(it, wired.mods.end()) << "drum key " << key;
        return it == wired.mods.end() ? 0 : int(it->amount) - 64;
    };
    for (int quiet : {70, 82})
        for (int other : {54, 69}) {
            const double db = 20.0 * std::log10(double(loudnessSteps(quiet)) / double(loudnessSteps(other)));
            EXPECT_GE(db, -5.0) << quiet << " against " << other;
            EXPECT_LE(db, -3.0) << quiet << " against " << other;
        }
}
#endif
