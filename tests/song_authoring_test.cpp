// The authoring pipeline: image writer, MIDI reading and conversion, patch
// files, the score notation and MIDI import with a patch set.
#include "authoring/FileBytes.h"
#include "authoring/MidiFile.h"
#include "authoring/MidiToSong.h"
#include "authoring/ParamTable.h"
#include "authoring/PatchFile.h"
#include "authoring/ScoreFile.h"
#include "authoring/SongImageWriter.h"
#include "authoring/SongSource.h"
#include "authoring/TomlText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace authoring;

namespace {

// Casting to a byte keeps the low 8 bits of each shift, so the lowest byte comes first: 375000 is
// 0x05B8D8 and gives D8 B8 05 00.
std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

void append(std::vector<uint8_t>& out, std::initializer_list<std::vector<uint8_t>> parts) {
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
}

// Returns the message of an AuthoringError, or an empty string when nothing was thrown. A search
// for a non-empty fragment therefore also fails when the call wrongly succeeds. Exceptions of
// other types pass through and fail the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AuthoringError& e) {
        return e.what();
    }
    return "";
}

// A track chunk around raw event bytes.
std::vector<uint8_t> midiBytes(uint16_t format, uint16_t division,
                               const std::vector<std::vector<uint8_t>>& tracks) {
    // The header takes 14 bytes, with the format's low byte at index 9 and the division at 12 and
    // 13. The first track chunk thus starts at 14, its length field at 18 and its events at 22,
    // which the offsets in the error tests rely on. Format and track count are written as one
    // byte, so both must stay below 256.
    std::vector<uint8_t> out = {'M',
                                'T',
                                'h',
                                'd',
                                0,
                                0,
                                0,
                                6,
                                0,
                                uint8_t(format),
                                0,
                                uint8_t(tracks.size()),
                                uint8_t(division >> 8),
                                uint8_t(division)};
    for (const auto& t : tracks) {
        // The length is taken from the real size, high byte first, so a chunk is consistent unless
        // a test cuts or changes the bytes afterwards.
        append(out,
               {{'M', 'T', 'r', 'k'},
                {uint8_t(t.size() >> 24), uint8_t(t.size() >> 16), uint8_t(t.size() >> 8), uint8_t(t.size())},
                t});
    }
    return out;
}

} // namespace

TEST(SongImageWriter, WritesPlanesDeltasAndBlocks) {
    SongData song;
    song.tempos.push_back({0, 375000, 4, 4, 8});
    ChannelData& c = song.channels[0];
    // Velocity 0 ends a note, so this is one note of 128 ticks followed by the start of another at
    // the same tick.
    c.notes = {{0, 60, 100}, {128, 60, 0}, {128, 64, 90}};
    c.programs = {{0, 5}};
    c.controllers[6] = {{0, 100}};
    song.globals = {1, 2};
    song.patchBank = {9};
    song.texts = {"ab"};

    std::vector<uint8_t> expected;
    // The tempo list is a count, a tick delta of three bytes, the microseconds per beat in four
    // bytes and the three meter bytes.
    append(expected, {le32(128), le32(128), le32(1), {0, 0, 0}, {0xD8, 0xB8, 0x05, 0x00}, {4, 4, 8}});
    // Notes are stored as planes: all low bytes of the tick deltas, then the middle and high ones,
    // then key deltas, then velocity deltas. Ticks 0, 128, 128 give deltas 0, 128, 0. Keys 60, 60,
    // 64 give 60, 0, 4. Velocities 100, 0, 90 give 100, -100 (0x9C as a byte) and 90.
    append(expected, {le32(3), {0, 128, 0}, {0, 0, 0}, {0, 0, 0}, {60, 0, 4}, {100, 0x9C, 90}});
    // A record of the value lists is a three-byte tick delta and the value. An empty list is still
    // written, as a count of 0, so the reader can tell the lists apart by position alone.
    append(expected, {le32(1), {0, 0, 0, 5}, le32(0)});
    for (int k = 0; k < 6; ++k) append(expected, {le32(0)});
    append(expected, {le32(1), {0, 0, 0, 100}});
    // A channel without notes is just its note count of 0, with none of its other lists behind it.
    // That is why the writer refuses a channel that has programs but no notes.
    for (int k = 1; k < 16; ++k) append(expected, {le32(0)});
    // The text block is 11 bytes long: 4 for the count, 4 for one offset and 3 for "ab" with its
    // terminator. The offset counts from the start of the block, so the text begins at 8.
    append(expected, {le32(2), {1, 2}, le32(1), {9}, le32(11), le32(1), le32(8), {'a', 'b', 0}});
    EXPECT_EQ(writeSongImage(song), expected);
}

TEST(SongImageWriter, RefusesWhatTheFormatCannotCarry) {
    struct Case {
        const char* name;
        std::function<void(SongData&)> spoil;
        const char* message;
    };
    // Each entry spoils an otherwise empty song in one way, so the message can only come from that
    // change. Messages number channels from 1: index 2 is reported as channel 3.
    std::vector<Case> cases = {
        {"value above 127",
         [](SongData& s) {
             s.channels[2].notes = {{0, 128, 1}};
         },
         "channel 3 notes: value 128"},
        {"out of order",
         [](SongData& s) {
             s.channels[0].notes = {{5, 1, 1}, {4, 1, 0}};
         },
         "out of order"},
        {"gap",
         [](SongData& s) {
             // A tick delta has three bytes, so its largest value is 0xFFFFFF, and this one is
             // just above it.
             s.channels[0].notes = {{0x1000000, 1, 1}};
         },
         "longer than the format"},
        {"no notes",
         [](SongData& s) {
             s.channels[4].programs = {{0, 1}};
         },
         "channel 5 has programs"},
        {"speech", [](SongData& s) { s.texts = {std::string(8200, 'a')}; }, "speech"},
        {"globals", [](SongData& s) { s.globals.resize(16385); }, "global parameter block"},
    };
    for (const Case& c : cases) {
        SongData song;
        c.spoil(song);
        EXPECT_NE(errorOf([&] { writeSongImage(song); }).find(c.message), std::string::npos) << c.name;
    }
}

TEST(MidiFile, ParsesRunningStatusMetaAndSysexAndRoundTrips) {
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // tempo 500000
                                  0x00, 0x91, 60,   100,                    // note on, channel 2
                                  0x60, 64,   90,                           // running status
                                  0x00, 0xF0, 0x02, 0x7E, 0xF7,             // sysex
                                  0x81, 0x00, 0x81, 60,   0x40,             // delta 128, note off
                                  0x00, 0xFF, 0x2F, 0x00};
    MidiFile file = parseMidiFile(midiBytes(0, 96, {track}), "t.mid");
    ASSERT_EQ(file.tracks.size(), 1u);
    const auto& e = file.tracks[0].events;
    // The six events are tempo, two note ons, sysex, note off and end of track, so meta events and
    // the end marker are kept in the list too.
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[2].status, 0x91);
    EXPECT_EQ(e[2].data1, 64);
    EXPECT_EQ(e[2].tick, 96u);
    EXPECT_EQ(e[3].status, 0xF0);
    // The delta 0x81 0x00 is 1 x 128 + 0 = 128, added to tick 96 of the second note.
    EXPECT_EQ(e[4].tick, 224u);
    EXPECT_EQ(e[4].status, 0x81);

    // The round trip compares events rather than bytes, because a writer may choose another valid
    // encoding, such as spelling out a running status.
    MidiFile again = parseMidiFile(serializeMidiFile(file), "again.mid");
    ASSERT_EQ(again.tracks[0].events.size(), e.size());
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(again.tracks[0].events[i].tick, e[i].tick);
        EXPECT_EQ(again.tracks[0].events[i].status, e[i].status);
        EXPECT_EQ(again.tracks[0].events[i].payload, e[i].payload);
    }
}

TEST(MidiFile, MalformedFilesNameTheOffset) {
    std::vector<uint8_t> good = midiBytes(0, 96, {{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00}});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The chunk still claims 8 bytes of events but only 5 are left. The error points at the length
    // field, offset 18, and not at the end of the file.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
    std::vector<uint8_t> format2 = good;
    // Index 9 is the low byte of the format number.
    format2[9] = 2;
    std::vector<uint8_t> smpte = good;
    // A set top bit in the division's high byte means SMPTE time instead of ticks per beat, so
    // this one byte changes the meaning of the field.
    smpte[12] = 0xE7;
    // After the delta 0 comes 60, which has no top bit, and no earlier status exists to repeat.
    // The offset reported is 22, where the event's delta starts.
    std::vector<uint8_t> noStatus = midiBytes(0, 96, {{0x00, 60, 100}});
    // Each set top bit asks for one more byte, and four in a row would make the delta five bytes
    // long.
    std::vector<uint8_t> longVlq = midiBytes(0, 96, {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 1, 1}});
    std::vector<Case> cases = {
        {"not midi", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "no MThd"},
        {"truncated", truncated, "runs past the end of the file at byte offset 18"},
        {"format 2", format2, "format 2"},
        {"smpte", smpte, "SMPTE"},
        {"no status", noStatus, "data byte without a status byte at byte offset 22"},
        {"long number", longVlq, "longer than four bytes at byte offset 22"},
    };
    for (const Case& c : cases) {
        std::string error = errorOf([&] { parseMidiFile(c.bytes, "bad.mid"); });
        // The file name has to be in the message as well as the reason, since the parser gets only
        // bytes and is told the name for this purpose.
        EXPECT_NE(error.find("bad.mid: "), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST(MidiToSong, RescalesAbsoluteTicksWithoutDrift) {
    // 300 notes one file tick apart at 480 per beat: summing rounded deltas
    // would lose a tick every few notes; exact positions end where they should.
    MidiFile file;
    file.division = 480;
    MidiTrack track;
    for (uint32_t i = 0; i < 300; ++i) {
        MidiEvent e;
        // Events lie 7 file ticks apart, which is 7 x 128 / 480 = 1.87 song ticks, so nearly every
        // position needs rounding.
        e.tick = i * 7;
        e.status = 0x90;
        e.data1 = 60;
        // Odd events have velocity 0 and end the note before them, so the 300 records are 150
        // notes on one key.
        e.data2 = i % 2 ? 0 : 100;
        track.events.push_back(e);
    }
    file.tracks.push_back(track);
    SongData song;
    Warnings warnings;
    songFromMidi(file, song, warnings);
    ASSERT_EQ(song.channels[0].notes.size(), 300u);
    // The expected tick is the exact quotient rounded to the nearest whole number, computed in
    // integers by doubling and adding one divisor. Event 3 is at file tick 21, or 5.6, and lands
    // on (5376 + 480) / 960 = 6; event 4 at 7.47 lands on 7.
    for (uint32_t i = 0; i < 300; ++i)
        EXPECT_EQ(song.channels[0].notes[i].tick, (i * 7 * 128 * 2 + 480) / 960) << i;
    EXPECT_EQ(rescaleTick(480 * 1000, 480, 128), 128000u);
}

TEST(MidiToSong, MapsMessagesToListsAndWarnsOncePerKind) {
    // A meter event holds its denominator as a power of two, so 0x03 0x03 is 3 over 2^3, which is
    // 3/8.
    std::vector<uint8_t> t1 = {0x00, 0xFF, 0x51, 0x03, 0x05, 0xB8, 0xD8,       // tempo 375000
                               0x00, 0xFF, 0x58, 0x04, 0x03, 0x03, 0x18, 0x08, // meter 3/8, aux 8
                               0x00, 0xC3, 0x05,                               // program 5, channel 4
                               0x00, 0xB3, 0x07, 0x64,                         // volume
                               0x00, 0xB3, 0x0A, 0x40,                         // pan: dropped
                               0x00, 0xB3, 0x0A, 0x30,                         // again: no second warning
                               0x00, 0xE3, 0x00, 0x40,                         // bend
                               0x00, 0x93, 0x3C, 0x64,                         // note on
                               0x00, 0xD3, 0x10,                               // channel pressure
                               0x60, 0x83, 0x3C, 0x40,                         // note off
                               0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // tempo 500000 at beat 1
                               0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> t2 = {0x00, 0xB5, 0x01, 0x10, 0x00, 0xFF, 0x2F, 0x00}; // no notes on channel 6
    MidiFile file = parseMidiFile(midiBytes(1, 96, {t1, t2}), "m.mid");
    SongData song;
    Warnings warnings;
    songFromMidi(file, song, warnings);

    // Tempo and meter at tick 0 are two events in the file but share one record. The later tempo
    // makes a second record, at file tick 96, which is song tick 128.
    ASSERT_EQ(song.tempos.size(), 2u);
    EXPECT_EQ(song.tempos[0].microsPerBeat, 375000u);
    EXPECT_EQ(song.tempos[0].numerator, 3);
    EXPECT_EQ(song.tempos[0].denominator, 8);
    EXPECT_EQ(song.tempos[1].tick, 128u);
    // The second tempo event has no meter of its own, so the record takes over the one in force.
    EXPECT_EQ(song.tempos[1].numerator, 3);
    const ChannelData& c = song.channels[3];
    ASSERT_EQ(c.notes.size(), 2u);
    EXPECT_EQ(c.notes[1].tick, 128u);
    // The file's note off has a release velocity of 0x40, which is dropped: in a song, velocity 0
    // is what marks the end of a note.
    EXPECT_EQ(c.notes[1].velocity, 0);
    EXPECT_EQ(c.programs.size(), 1u);
    // Controller lists are indexed by the controller number minus one, so controller 7 is at 6, as
    // channel 4 is at 3.
    EXPECT_EQ(c.controllers[6].size(), 1u);
    ASSERT_EQ(c.bends.size(), 1u);
    // A bend has a low and a high data byte, here 0x00 and 0x40, and the song keeps the high one.
    EXPECT_EQ(c.bends[0].second, 0x40);
    // Channel 6 has a controller but no notes, and the writer would refuse it, so its records are
    // dropped with a warning.
    EXPECT_TRUE(song.channels[5].controllers[0].empty());
    std::string all;
    for (const auto& w : warnings.messages) all += w + "\n";
    EXPECT_EQ(warnings.messages.size(), 3u) << all; // controller 10, pressure, channel 6
    EXPECT_NE(all.find("controller 10"), std::string::npos);
    EXPECT_NE(all.find("channel pressure"), std::string::npos);
    EXPECT_NE(all.find("channel 6"), std::string::npos);
}

// Positions written out from the patch and global block layouts (a patch:
// pan, transpose, three 6-byte oscillators from 2, two 3-byte filters from 20,
// routing 26, balance 27, distortion 28-31, two 6-byte envelopes from 32, two
// 7-byte LFOs from 44, key sync 58, the channel bytes 59-87, polyphony 88).
TEST(ParamTable, NamesSitAtTheirFormatPositions) {
    struct Case {
        const char* name;
        int index;
    };
    // A position is the start of the block plus the offset in it. Oscillators start at 2, 8 and
    // 14, so osc2.fine is 8 + 3 = 11 and osc3.gain is 14 + 5 = 19. The second LFO starts at 51,
    // which puts its rate at 54 and its amount at 57. Entries for the later members of a repeated
    // block catch a wrong block size, which the first member would not show.
    const Case patch[] = {
        {"pan", 0},
        {"osc1.mode", 2},
        {"osc2.fine", 11},
        {"osc3.gain", 19},
        {"filter1.mode", 20},
        {"filter2.cutoff", 24},
        {"filter2.resonance", 25},
        {"filter_routing", 26},
        {"filter_balance", 27},
        {"distortion.color", 31},
        {"env1.attack", 32},
        {"env2.release", 42},
        {"lfo1.shape", 44},
        {"lfo2.rate", 54},
        {"lfo2.amount", 57},
        {"key_sync", 58},
        {"channel.volume", 59},
        {"channel.delay", 65},
        {"channel.bass_boost", 67},
        {"channel.distortion.mode", 68},
        {"channel.chorus.wet", 72},
        {"channel.chorus.phase", 78},
        {"channel.compressor.detector", 79},
        {"channel.compressor.threshold", 83},
        {"channel.compressor.gain", 87},
        {"polyphony", 88},
    };
    for (const Case& c : patch) {
        const ParamDef* def = patchParamTable().find(c.name);
        // An unknown name gives a null pointer, so the test has to stop here before the index is
        // read.
        ASSERT_NE(def, nullptr) << c.name;
        EXPECT_EQ(def->index, c.index) << c.name;
    }
    const Case globals[] = {
        {"reverb.decay", 0},         {"reverb.input", 3},      {"delay.wet", 4},
        {"delay.phase", 10},         {"master.low_cut", 11},   {"master.high_cut", 12},
        {"compressor.detector", 13}, {"compressor.ratio", 18}, {"compressor.gain", 21},
    };
    for (const Case& c : globals) {
        const ParamDef* def = globalParamTable().find(c.name);
        ASSERT_NE(def, nullptr) << c.name;
        EXPECT_EQ(def->index, c.index) << c.name;
    }
    EXPECT_EQ(patchParamTable().find("osc4.mode"), nullptr);
    // Selector values are numbered in the order the units read them.
    EXPECT_EQ(
        paramValue(*patchParamTable().find("filter1.mode"), toml::value<std::string>("ladder-lowpass"), "t"),
        6);
    EXPECT_EQ(paramValue(*patchParamTable().find("lfo1.shape"), toml::value<std::string>("random"), "t"), 4);
}

TEST(PatchFile, NamedFieldsRawNumbersAndModulation) {
    PatchSet set = parsePatchText(R"(
name = "test"
programs = [3, "8-9"]
osc1.mode = "pulse"
osc2 = { mode = 5, gain = 20 }
filter1.cutoff = 80
channel.compressor.detector = "rms"
channel.chorus.wet = 90
lfo1.key_sync = true
polyphony = 4
mod = [ { source = "velocity", amount = 100, destination = "env1.gain" },
        { source = "cc7", scale = 0.984375, destination = "channel.volume" },
        { source = 12, amount = 70, destination = 21 } ]
)",
                                  "p.toml");
    ASSERT_EQ(set.patches.size(), 1u);
    const Patch& p = set.patches[0];
    // Single programs and ranges can be mixed, and a range includes both ends.
    EXPECT_EQ(p.programs, (std::vector<int>{3, 8, 9}));
    std::vector<uint8_t> b = p.bytes();
    // A patch is 89 parameter bytes and the number of modulation entries, followed by 3 bytes for
    // each entry.
    ASSERT_EQ(b.size(), 90u + 9u);
    EXPECT_EQ(b[0], 64);  // pan default
    EXPECT_EQ(b[2], 2);   // osc1 mode
    EXPECT_EQ(b[8], 5);   // osc2 mode
    EXPECT_EQ(b[13], 20); // osc2 gain
    EXPECT_EQ(b[21], 80);
    // A TOML boolean is stored as 0 or 1.
    EXPECT_EQ(b[45], 1);   // lfo1 key sync
    // The modulation entry that targets channel.volume leaves the parameter itself at its default.
    EXPECT_EQ(b[59], 100); // channel volume default
    EXPECT_EQ(b[72], 90);  // chorus wet
    EXPECT_EQ(b[79], 2);   // compressor detector
    EXPECT_EQ(b[88], 4);   // polyphony
    EXPECT_EQ(b[89], 3);   // entries
    // An entry is source, amount and destination. Velocity is source 0, and cc7 is source 7. A
    // scale counts in 64ths around 64, so 0.984375 becomes 64 + 63 = 127. Raw numbers, as in the
    // third entry, go through unchanged.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 90, b.end()),
              (std::vector<uint8_t>{0, 100, 37, 7, 127, 59, 12, 70, 21}));
    // The reverse lookup gives the full name for a position: envelope 1 starts at 32, and 32 + 5
    // is its gain.
    EXPECT_EQ(patchParamName(37), "env1.gain");
    EXPECT_EQ(patchParamName(87), "channel.compressor.gain");
}

TEST(PatchFile, ErrorsNameFileLineAndColumn) {
    // The string must outlive the table below, which keeps only a pointer to its characters, and
    // it must not change after that pointer is taken.
    std::string deepKey = "program = 1\n[a";
    for (int i = 0; i < 20000; ++i) deepKey += ".b";
    deepKey += "]\nc = 1\n";
    struct Case {
        const char* text;
        const char* message;
    };
    // The columns point at the offending value rather than its key: "osc1.mdoe = " is 12
    // characters, so the error is at 13. A scale of 0.3 is refused because 0.3 x 64 = 19.2 is not
    // a whole amount. In the deep header the first dot is in column 3 and the next ones two apart,
    // so the 32nd is in column 65.
    std::vector<Case> cases = {
        {"program = 1\nosc1.mdoe = 2\n", "p.toml:2:13: unknown parameter \"osc1.mdoe\""},
        {"program = 1\n\nfilter1.cutoff = 128\n", "p.toml:3:18: filter1.cutoff = 128 is outside 0 to 127"},
        {"program = 1\nosc1.mode = \"square\"\n", "p.toml:2:13: \"square\" is not a value of osc1.mode"},
        {"program = 1\nmod = [ { source = \"velo\", amount = 1, destination = 0 } ]",
         "p.toml:2:20: unknown modulation source"},
        {"program = 1\nmod = [ { source = 0, amount = 1, destination = \"polyphony\" } ]",
         "not a parameter that modulation"},
        {"program = 1\nmod = [ { source = 0, scale = 0.3, destination = 0 } ]", "multiple of 1/64"},
        {"program = 1\npolyphony = 0\n", "polyphony must be at least 1"},
        {"program = [1, \"9-3\"]\n", "ranges like"},
        {"program = 1\nosc1.mode = \n", "p.toml:2:"},
        {"program = 1\nosc9.mode = 1\n", "unknown parameter group \"osc9\""},
        {"drum_keys = [60]\ndrum_notes = { 61 = 70 }\n", "p.toml:2:21: drum_notes: key 61 is not one of the"},
        {"drum_keys = [60]\ndrum_notes = { 60 = 128 }\n", "is a number from 0 to 127"},
        {"drum_keys = [60]\ndrum_notes = { x = 70 }\n", "\"x\" is not a drum key"},
        {"drum_keys = [60]\ndrum_notes = 70\n", "drum_notes is a table"},
        // Keys nested thousands deep are refused before they are parsed.
        {deepKey.c_str(), "p.toml:2:65: keys nest deeper than 32 levels"},
    };
    for (const Case& c : cases) {
        std::string error = errorOf([&] { parsePatchText(c.text, "p.toml"); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
    }
}

// Dots count towards the depth only in keys and headers, never in strings or
// comments, and the 32nd dot of one key is the first one refused.
TEST(TomlText, KeyDepthLimit) {
    // Builds a key with the given number of dots, and so with one more part than dots.
    auto dotted = [](int dots, const std::string& sep = ".") {
        std::string key = "k";
        for (int i = 0; i < dots; ++i) key += sep + "k";
        return key;
    };
    std::string many = dotted(100);
    struct Case {
        std::string text;
        const char* error; // empty: accepted
    };
    // In a plain dotted key the dots are in even columns, so the 32nd is in column 64; an opening
    // bracket shifts it to 65. With " . " as separator after "a = { ", dot n is in column 4n + 5,
    // which gives 133. The accepted cases put 100 dots inside each kind of string, behind escaped
    // quotes, in a comment and in a quoted key, so a scanner that loses track of where a string
    // ends would report an error.
    std::vector<Case> cases = {
        {dotted(31) + " = 1\n", ""},
        {dotted(32) + " = 1\n", "t.toml:1:64: keys nest deeper than 32 levels"},
        {"[" + dotted(31) + "]\n", ""},
        {"[[x]]\n[" + dotted(40) + "]\n", "t.toml:2:65:"},
        {"a = { " + dotted(33, " . ") + " = 1 }\n", "t.toml:1:133:"},
        {"a = \"" + many + "\"\nb = '" + many + "'\n", ""},
        {"a = \"\\\"" + many + "\"\n", ""},
        {"a = \"\"\"\n" + many + "\n\\\"\"\"" + many + "\"\"\"\"\n", ""},
        {"a = '''" + many + "\n" + many + "'''\n", ""},
        {"# " + many + "\na = 1.5\n", ""},
        {"\"" + many + "\".b = 1\n", ""},
        {"a = [" + std::string(40, '1') + ".5, 2.5, 3.5]\n", ""},
    };
    for (const Case& c : cases) {
        std::string error = errorOf([&] { parseTomlText(c.text, "t.toml"); });
        // Accepted text must give no error at all, which also shows that the parser itself takes
        // it, not just the depth check.
        if (*c.error == 0)
            EXPECT_EQ(error, "") << c.text;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(PatchFile, BankSharesIdenticalPatches) {
    PatchSet set = parsePatchText("[[patch]]\nprogram = 0\n[[patch]]\nprogram = 1\npan = 3\n", "b.toml");
    // The list has one patch per program slot, and the first patch is used again in slot 2.
    std::vector<uint8_t> bank = buildPatchBank({&set.patches[0], &set.patches[1], &set.patches[0]});
    // Three slots take 4 bytes each for their offsets, and only two patches of 90 bytes follow.
    // The second starts at 12 + 90 = 102, and slots 0 and 2 both hold 12.
    ASSERT_EQ(bank.size(), 12u + 2 * 90u);
    EXPECT_EQ(std::vector<uint8_t>(bank.begin(), bank.begin() + 12),
              (std::vector<uint8_t>{12, 0, 0, 0, 102, 0, 0, 0, 12, 0, 0, 0}));
    // The pan is a patch's first byte, so this shows that the second offset really leads to the
    // second patch.
    EXPECT_EQ(bank[102], 3);
}

TEST(ScoreFile, CompilesNotesGridsGroupsAndSections) {
    MidiFile midi = compileScore(R"(
resolution 96
tempo 150
channel lead 1
channel drums 10
pattern a 1
  lead  prog=2 cc7=90 :4 v80 %50 c4 r (e4:8 g4)*2
  drums :8 c2=x.X.o...
end
section one 2
  play a
end
section two 1
  tempo 120
  play a
end
)",
                                 "s.txt");
    SongData song;
    Warnings warnings;
    songFromMidi(midi, song, warnings);
    EXPECT_TRUE(warnings.messages.empty());
    ASSERT_EQ(song.tempos.size(), 2u);
    // 150 beats per minute are 60000000 / 150 = 400000 microseconds per beat.
    EXPECT_EQ(song.tempos[0].microsPerBeat, 400000u);
    // Section one plays the one-bar pattern twice, so section two and its tempo start after 8
    // beats.
    EXPECT_EQ(song.tempos[1].tick, 8u * 128);
    const ChannelData& lead = song.channels[0];
    // Per bar: c4 (quarter), rest, then e4 g4 e4 g4 as eighths, rest.
    ASSERT_EQ(lead.notes.size(), 3u * 10);
    EXPECT_EQ(lead.notes[0].key, 60);
    EXPECT_EQ(lead.notes[0].velocity, 80);
    EXPECT_EQ(lead.notes[1].tick, 64u); // gate 50% of a quarter
    EXPECT_EQ(lead.notes[1].velocity, 0);
    // The group begins after a quarter note and a quarter rest. The rest makes no records but
    // still moves the time on.
    EXPECT_EQ(lead.notes[2].tick, 256u);
    EXPECT_EQ(lead.notes[2].key, 64);
    // The program change belongs to the pattern, so each of its three passes writes it again.
    EXPECT_EQ(lead.programs.size(), 3u);
    EXPECT_EQ(lead.controllers[6][0].value, 90);
    const ChannelData& drums = song.channels[9];
    // The grid has three hits in a bar, and each gives a start and an end. Its dots are silent
    // steps.
    ASSERT_EQ(drums.notes.size(), 3u * 6);
    EXPECT_EQ(drums.notes[0].velocity, 100);
    // Records alternate between start and end, so index 2 is the second hit. It is on the third
    // step of an eighth each, 2 x 64 = 128. The three letters give three strengths: x is 100, X is
    // 125 and o is 65.
    EXPECT_EQ(drums.notes[2].tick, 128u);
    EXPECT_EQ(drums.notes[2].velocity, 125);
    EXPECT_EQ(drums.notes[4].velocity, 65);
}

TEST(ScoreFile, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Lines count from 1, and an error inside a pattern names the line of the notes, not the
    // section that plays it. A block that is never closed is reported at the line that opens it.
    // Two whole notes do not fit a pattern of one bar, so the line is refused rather than cut.
    std::vector<Case> cases = {
        {"channel a 1\npattern p 1\n  a c4 h4\nend\nsection s 1\n play p\nend\n",
         "s.txt:3: \"h4\" is not a note"},
        {"channel a 1\npattern p 1\n  a :1 c4 c4\nend\nsection s 1\n play p\nend\n",
         "s.txt:3: this line lasts"},
        {"channel a 1\npattern p 1\n  b c4\nend\n", "s.txt:3: \"b\" is not a channel"},
        {"channel a 1\nsection s 1\n play q\nend\n", "s.txt:3: no pattern named"},
        {"channel a 17\n", "s.txt:1: a channel must be"},
        {"channel a 1\npattern p 1\n  a (c4\nend\nsection s 1\n play p\nend\n", "s.txt:3: \"(\" without"},
        {"channel a 1\npattern p 1\n  a :5 c4\nend\nsection s 1\n play p\nend\n",
         "not a whole number of ticks"},
        {"pattern p 1\n", "s.txt:1: block without"},
    };
    for (const Case& c : cases) {
        std::string error = errorOf([&] { compileScore(c.text, "s.txt"); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(SongSource, ImportGivesEveryChannelAPatchAndTheKitToChannelTen) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / "song_import_test";
    // Files left by an earlier run that stopped halfway would be read as patches too, so the
    // folder is emptied first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeFileBytes((dir / "a.toml").string(),
                   {std::string_view("[[patch]]\nname = \"keys\"\nprograms = \"0-7\"\n"
                                     "[[patch]]\nname = \"bass\"\nprograms = \"32-39\"\nosc1.gain = 1\n"
                                     "[[patch]]\nname = \"kit\"\ndrums = true\nosc1.gain = 2\n")
                        .begin(),
                    std::string_view("[[patch]]\nname = \"keys\"\nprograms = \"0-7\"\n"
                                     "[[patch]]\nname = \"bass\"\nprograms = \"32-39\"\nosc1.gain = 1\n"
                                     "[[patch]]\nname = \"kit\"\ndrums = true\nosc1.gain = 2\n")
                        .end()});
    // The settings file is in the same folder as the patches, and its texts end up in the imported
    // song.
    writeFileBytes((dir / "globals.toml").string(), {'t', 'e', 'x', 't', 's', '=', '[', '"', 'a', '"', ']'});
    // Each channel tests one way to find a patch: no program at all, a program within a range, the
    // drum channel, and a program that no patch covers. The gains 1 and 2 mark bass and kit, while
    // the keys patch keeps the default of 96.
    std::vector<uint8_t> track = {
        0x00, 0x90, 60,   100,                 // channel 1, no program: piano family
        0x00, 0xC1, 33,   0x00, 0x91, 40, 100, // channel 2: bass
        0x00, 0xC9, 33,   0x00, 0x99, 36, 100, // channel 10: the kit, whatever its program
        0x00, 0xC2, 100,  0x00, 0x92, 50, 90,  // no patch for 100: warning, fallback
        0x00, 0xFF, 0x2F, 0x00};
    MidiFile midi = parseMidiFile(midiBytes(0, 96, {track}), "i.mid");
    Warnings warnings;
    SongData song = importMidiSong(midi, dir.string(), 128, warnings);
    // The song holds everything it needs by now, so the folder can go before the checks, and a
    // failing ASSERT does not leave it behind.
    fs::remove_all(dir);

    // Only program 100 is worth a warning. Channel 1 has no program in the file and gets its patch
    // silently.
    ASSERT_EQ(warnings.messages.size(), 1u);
    EXPECT_NE(warnings.messages[0].find("program 100"), std::string::npos);
    EXPECT_EQ(song.texts, std::vector<std::string>{"a"});
    // The program value is a slot in the song's own bank, no longer the program of the MIDI file,
    // so it can index the offset table directly. Only the low two bytes of the offset are read,
    // which is enough for a bank under 64 KB.
    auto gainOf = [&](int channel) { // oscillator 1's gain (byte 7) of the channel's first patch
        uint8_t program = song.channels[size_t(channel)].programs.front().value;
        const uint8_t* entry = &song.patchBank[4 * size_t(program)];
        uint32_t offset = entry[0] | entry[1] << 8;
        return song.patchBank[offset + 7];
    };
    // The file has no program change on channel 1, so the import adds one at the start.
    EXPECT_EQ(song.channels[0].programs.front().tick, 0u);
    EXPECT_EQ(gainOf(0), 96);
    EXPECT_EQ(gainOf(1), 1);
    EXPECT_EQ(gainOf(9), 2);
    // The fallback for the uncovered program is the keys patch, seen by its default gain.
    EXPECT_EQ(gainOf(2), 96);
    // The import has to give a song that the writer accepts, for instance without programs on
    // channels that have no notes.
    EXPECT_NO_THROW(writeSongImage(song));
}

// speech.clarity is the global block's byte 22; the block only grows to hold
// it when it asks for the clear mode, so songs without it keep their images.
TEST(SongSource, SpeechClaritySetting) {
    // A setting at byte 22 needs a block of 23 bytes, so the size alone shows whether it was
    // stored. The clear mode is accepted as a name, a boolean or a number, and the exact mode in
    // any form leaves the block at 22. For the rows with an error, size and last byte are not
    // looked at.
    const struct {
        const char* toml;
        size_t size;
        int last;          // the block's last byte
        const char* error; // part of the message, or empty
    } cases[] = {
        {"", 22, 64, ""}, // the compressor gain's default ends the 22 bytes
        {"[globals]\nspeech = { clarity = \"clear\" }\n", 23, 1, ""},
        {"[globals]\nspeech.clarity = true\n", 23, 1, ""},
        {"[globals]\nspeech.clarity = 1\n", 23, 1, ""},
        {"[globals]\nspeech.clarity = \"exact\"\n", 22, 64, ""},
        {"[globals]\nspeech.clarity = false\n", 22, 64, ""},
        {"[globals]\nspeech.clarity = 2\n", 0, 0, "song.toml:2:18: speech.clarity = 2 is outside 0 to 1"},
        {"[globals]\nspeech.clarity = \"loud\"\n", 0, 0, "\"loud\" is not a value of speech.clarity"},
        {"[globals]\nspeech.volume = 1\n", 0, 0, "unknown parameter \"speech.volume\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        // Declared outside the lambda so that the parsed settings are still there after errorOf
        // returns.
        SongSettings settings;
        const std::string error = errorOf([&] { settings = parseSongSettings(c.toml, "song.toml"); });
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(error, "");
        // The size is asserted, not just expected, because back() must not be called on an empty
        // block.
        ASSERT_EQ(settings.globals.size(), c.size);
        EXPECT_EQ(settings.globals.back(), c.last);
    }
}

#ifdef SONG_SOURCE_DIR
TEST(SongSource, BuiltinSongAndGeneralSetBuild) {
    Warnings warnings;
    BuiltSong built = buildSongFolder(SONG_SOURCE_DIR, warnings);
    // The built-in song must build without a single warning, and each one becomes a failure with
    // its own text.
    for (const auto& w : warnings.messages) ADD_FAILURE() << w;
    std::vector<uint8_t> image = writeSongImage(built.song);
    // The whole folder is read and built a second time, so any dependence on directory order,
    // addresses or uninitialised bytes could show as a difference between the images.
    EXPECT_EQ(image, writeSongImage(buildSongFolder(SONG_SOURCE_DIR, warnings).song)); // deterministic
}
#endif

#ifdef SONG_SOURCE_DIR
TEST(SongSource, GeneralSetCoversEveryProgramAndHasAKit) {
    // Every patch file of the folder, as the import reads it.
    PatchSet set;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(SONG_SOURCE_DIR) + "/general")) {
        // The settings file shares the folder and the extension but holds no patches, so it is
        // left out.
        if (entry.path().extension() != ".toml" || entry.path().filename() == "globals.toml") continue;
        PatchSet one = readPatchSet(entry.path().string());
        for (Patch& p : one.patches) set.patches.push_back(p);
    }
    for (int program = 0; program < 128; ++program) EXPECT_NE(set.forProgram(program), nullptr) << program;
    ASSERT_NE(set.drumKit(), nullptr);
    EXPECT_NO_THROW(checkPatchSet(set));
    // The range is inclusive: 61 keys, from 27 to 87.
    for (int key = 27; key <= 87; ++key) EXPECT_NE(set.forDrumKey(key), nullptr) << "drum key " << key;

    // Bongos, congas and timbales sound at fixed pitches, within a quarter
    // tone of the strongest frequency of the reference kit's drum (measured
    // with scripts/calibrate-general.py). A voice plays key k with voice
    // transpose t and oscillator transpose o at 130.8128 x 2^((k + t - 64 +
    // o - 64 - 60) / 12) Hz.
    const std::pair<int, double> handPitches[] = {{60, 910.0}, {61, 606.0}, {62, 883.0}, {63, 293.0},
                                                  {64, 258.0}, {65, 272.0}, {66, 202.0}};
    for (auto [key, hz] : handPitches) {
        const Patch* p = set.forDrumKey(key);
        ASSERT_NE(p, nullptr);
        auto note = p->drumNotes.find(key);
        // Without a fixed note the pitch could not be computed, and the iterator must not be read
        // at the end of the map.
        ASSERT_NE(note, p->drumNotes.end()) << "drum key " << key << " has no fixed note in " << p->name;
        const int osc1Transpose =
            p->params[std::size_t(synth::patchbyte::osc1 + synth::patchbyte::Osc::transpose)];
        // The fixed note takes the place of the key, and both transposes are stored with 64 as
        // zero. A note of 94 with both at 64 gives 94 - 60 = 34 semitones.
        const double semitones =
            note->second + (p->params[synth::patchbyte::transpose] - 64) + (osc1Transpose - 64) - 60;
        const double played = 130.8128 * std::pow(2.0, semitones / 12.0);
        // The distance is measured in semitones, so a quarter tone is 0.5. For 910 Hz, 34
        // semitones give about 932 Hz, 0.42 away, which passes; 33 give 880 Hz, 0.58 away, which
        // does not.
        EXPECT_LT(std::fabs(12.0 * std::log2(played / hz)), 0.5)
            << "drum key " << key << ": " << played << " Hz";
    }
    std::vector<uint8_t> text = readFileBytes(std::string(SONG_SOURCE_DIR) + "/general/globals.toml");
    SongSettings settings = parseSongSettings(std::string(text.begin(), text.end()), "globals.toml");
    // At 22 bytes the general set's block does not ask for the clear speech mode.
    EXPECT_EQ(settings.globals.size(), 22u);
}
#endif

// Channel 16's speech cues, on a song of 4/4 bars of 512 ticks. Each case
// gives text 0 and text 1, the controller 4 records and the note-on ticks,
// and the warnings expected (as fragments, in order).
TEST(SongSource, WarnsAboutSpeechCuesThatMissTheirNotes) {
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        std::vector<ValueRecord> cc4;
        std::vector<uint32_t> notes;
        std::vector<std::string> expected;
    };
    const std::string silent = "sings nothing";
    // Positions follow from 512 ticks a bar and 128 a beat: tick 640 is 512 + 128, bar 2 beat 2.
    // Each "!" is a pause that one note releases, so a text with two pauses fits 2 or 4 notes but
    // not 3. In the last case notes 600 and 700 belong to text 1 and note 1100 to text 2; counted
    // together, they would not fit.
    const std::vector<Case> cases = {
        {"note at tick 0 on a text that begins with a pause",
         {"!la!"},
         {},
         {0, 256},
         {"bar 1 beat 1 (tick 0) " + silent + ": text 0"}},
        {"note after tick 0: the pause is read first", {"!la!"}, {}, {128, 256}, {}},
        {"selection while the speech waits at a pause",
         {"!", "!la"},
         {{512, 1}},
         {1024},
         {"bar 3 beat 1 (tick 1024) " + silent + ": text 1"}},
        {"selection while the speech runs free", {"", "!la"}, {{512, 1}}, {1024}, {}},
        {"note at the tick of the selection",
         {"", "!la!"},
         {{640, 1}},
         {640, 768},
         {"bar 2 beat 2 (tick 640) " + silent}},
        {"the song's form: waiting text 0, texts without a leading pause",
         {"!", "la!"},
         {{512, 1}},
         {512, 1024},
         {}},
        {"a rate change is no selection", {"!la"}, {{0, 66}}, {0}, {"(tick 0) " + silent + ": text 0"}},
        {"a selection out of the list speaks nothing, and warns of nothing", {"!"}, {{512, 9}}, {512}, {}},
        {"notes that do not fill the pauses",
         {"!", "la!li!"},
         {{512, 1}},
         {600, 700, 800},
         {"text 1 (selected at bar 2 beat 1) has 2 \"!\" for 3 notes"}},
        {"notes that fill them twice", {"!", "la!li!"}, {{512, 1}}, {600, 700, 800, 900}, {}},
        {"each selection counts its own notes",
         {"!", "la!li!", "lo!"},
         {{512, 1}, {1024, 2}},
         {600, 700, 1100},
         {}},
    };
    for (const Case& c : cases) {
        SongData song;
        song.tempos.push_back(TempoRecord{});
        song.texts = c.texts;
        // Index 3 is controller 4, and channel index 15 is channel 16, the one that speaks.
        song.channels[15].controllers[3] = c.cc4;
        for (uint32_t tick : c.notes) {
            song.channels[15].notes.push_back({tick, 69, 100});
            // Each note ends 50 ticks later, before the next one starts, which keeps the list in
            // order. These records have velocity 0 and must not count as notes that release a
            // pause.
            song.channels[15].notes.push_back({tick + 50, 69, 0});
        }
        Warnings warnings;
        checkSpeechCues(song, warnings);
        // The number must match exactly, so an extra warning fails too, and the loop below can
        // index both lists by the same number.
        ASSERT_EQ(warnings.messages.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NE(warnings.messages[i].find(c.expected[i]), std::string::npos)
                << c.what << ": " << warnings.messages[i];
    }
}
