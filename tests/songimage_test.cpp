/*
 * Builds song images in memory, loads them and checks either the resulting index or the text of
 * the refusal. An ImageBuilder holds the parts of an image, build() turns them into bytes, and
 * loadChecked runs loadSongIndex over a copy kept beside its index. Accepted images also go
 * through loadTrustedSongIndex in several tests, and expectSameIndex then demands the same result
 * from both walks. That comparison is by address, so both walks have to read the same buffer. The
 * size offsets in a builder are read only after build() has run, because tests use them to find
 * bytes in the finished image.
 */
#include "ImageBuilder.h"
#include "player/BuiltinSong.h"
#include "player/Sequencer.h"
#include "player/SongImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

using namespace player;

namespace {

// Loads through the checked walk from an exactly sized heap copy, so that the
// sanitizer sees any read past the image.
struct Loaded {
    // The index holds pointers into these bytes, so the two live in one object. Changing or
    // freeing the vector would leave the list, patch and speech pointers dangling.
    std::vector<uint8_t> bytes;
    SongIndex index{};
    std::string error;
    bool ok = false;
};

// Returns the result even when loading fails, so a caller can read the error. The caller owns it
// and has to keep it for as long as it uses a pointer from the index.
std::unique_ptr<Loaded> loadChecked(const std::vector<uint8_t>& image) {
    auto loaded = std::make_unique<Loaded>();
    loaded->bytes = image;
    // Spare capacity would let a short overrun stay inside the allocation and go unnoticed.
    loaded->bytes.shrink_to_fit();
    loaded->ok = loadSongIndex(loaded->bytes.data(), loaded->bytes.size(), loaded->index, &loaded->error);
    return loaded;
}

// Compares where the lists start, not the records in them: equal records in two buffers count as
// different.
bool sameList(const EventList& a, const EventList& b) {
    return a.start == b.start && a.count == b.count;
}

// Uses EXPECT throughout, so one run reports each field that differs. The channel and list numbers
// are added to the message because the loops share the same lines.
void expectSameIndex(const SongIndex& a, const SongIndex& b) {
    EXPECT_EQ(a.ticksPerBeat, b.ticksPerBeat);
    EXPECT_EQ(a.tickDivisor, b.tickDivisor);
    EXPECT_EQ(a.lengthTicks, b.lengthTicks);
    EXPECT_TRUE(sameList(a.tempoList, b.tempoList));
    for (int c = 0; c < songChannelCount; ++c) {
        EXPECT_EQ(a.channels[c].noteCount, b.channels[c].noteCount) << c;
        for (int l = 0; l < channelListCount; ++l)
            EXPECT_TRUE(sameList(a.channels[c].lists[l], b.channels[c].lists[l])) << c << " " << l;
    }
    EXPECT_EQ(a.globalParams, b.globalParams);
    EXPECT_EQ(a.globalsSize, b.globalsSize);
    EXPECT_EQ(a.patchBank, b.patchBank);
    EXPECT_EQ(a.patchSize, b.patchSize);
    EXPECT_EQ(a.speechContent, b.speechContent);
    EXPECT_EQ(a.speechSize, b.speechSize);
    EXPECT_EQ(a.textCount, b.textCount);
    // The texts are const char pointers, so this compares addresses, not letters. For an image
    // without speech, both walks therefore have to hand out the same stored single space, not two
    // equal ones.
    for (int j = 0; j < speechTextCount; ++j) EXPECT_EQ(a.speechTexts.texts[j], b.speechTexts.texts[j]) << j;
}

// Pins the byte layout with offsets worked out by hand, so a change in a record size or in the
// order of the blocks shows up here first.
TEST(SongImage, WorkedExampleIndex) {
    ImageBuilder builder = workedExampleBuilder();
    const std::vector<uint8_t> image = builder.build();
    auto loaded = loadChecked(image);
    ASSERT_TRUE(loaded->ok) << loaded->error;
    const SongIndex& index = loaded->index;
    const uint8_t* base = loaded->bytes.data();
    EXPECT_EQ(index.ticksPerBeat, 128u);
    // The divisor is ticksPerBeat times 10000: 128 * 10000 = 1280000.
    EXPECT_EQ(index.tickDivisor, 1280000u);
    EXPECT_EQ(index.lengthTicks, 1u);
    EXPECT_EQ(index.tempoList.count, 0u);
    // The header takes 12 bytes, with the tempo count in the last four. The empty list still gets
    // a start address, just behind its count.
    EXPECT_EQ(index.tempoList.start, base + 12);
    // Channel 0: count 4, note list 5 bytes, then nine lists each after its count.
    const ChannelIndex& channel = index.channels[0];
    // With no tempo records, the note count of channel 0 sits at 12 and its notes at 16. One note
    // of 5 bytes ends at 21, the program count fills 21 to 24, and the programs start at 25. Two
    // program records of 4 bytes end at 33, and after the bend count the bends start at 37.
    EXPECT_EQ(channel.noteCount, 1u);
    EXPECT_EQ(channel.lists[NoteList].start, base + 16);
    EXPECT_EQ(channel.lists[ProgramList].start, base + 25);
    EXPECT_EQ(channel.lists[ProgramList].count, 2u);
    EXPECT_EQ(channel.lists[BendList].start, base + 37);
    EXPECT_EQ(channel.lists[FirstControllerList + 5].count, 1u);
    EXPECT_EQ(channel.lists[FirstControllerList + 6].count, 1u);
    EXPECT_EQ(channel.lists[FirstControllerList].count, 0u);
    // Channels without notes are four bytes each and record nothing else.
    for (int c = 1; c < songChannelCount; ++c) EXPECT_EQ(index.channels[c].noteCount, 0u);
    // The block itself starts behind its own four-byte size field, hence the 4.
    EXPECT_EQ(index.globalParams, base + builder.globalsSizeOffset + 4);
    EXPECT_EQ(index.globalsSize, 23u);
    // Channel 0 ends at 78, and the 15 silent channels add 60 bytes, which puts the size field at
    // 138 and the parameters at 142.
    EXPECT_EQ(builder.globalsSizeOffset, 78u + 15 * 4);
    EXPECT_EQ(index.patchBank, base + builder.patchSizeOffset + 4);
    // No speech: every text is a single space.
    EXPECT_EQ(index.speechContent, nullptr);
    for (const char* text : index.speechTexts.texts) EXPECT_STREQ(text, " ");

    // Walks the same buffer as the first index, not a second copy, or each pointer comparison
    // would fail.
    SongIndex trusted{};
    ASSERT_TRUE(loadTrustedSongIndex(loaded->bytes.data(), trusted));
    expectSameIndex(index, trusted);
}

// One variation of the worked example, with the outcome expected from each of the two walks.
struct HeaderCase {
    const char* name;
    std::function<void(ImageBuilder&)> setup;
    bool accepted;
    // Independent of accepted: a ticksPerBeat of 0 is refused by the checked walk alone, while a
    // block over its size limit is refused by both.
    bool trustedRefuses; // refused by the trusted walk as well
    // Looked at only when the case is refused, so accepted cases leave it empty.
    const char* field;   // named in the refusal
};

// Makes a bank of exactly the given size. Six patches give programs 0 to 5 a table entry, and the
// zero bytes appended after them change no offset, so only the size can decide the outcome. A size
// below that of the six patches would cut them off.
std::vector<uint8_t> bigPatchBank(size_t size) {
    std::vector<uint8_t> bank =
        ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(6, ImageBuilder::simplePatch()));
    bank.resize(size, 0);
    return bank;
}

TEST(SongImage, HeaderAndBlockLimits) {
    // Captured by reference in two of the cases below, so it has to outlive the table.
    std::vector<std::string> manyTexts(256, "a");
    // Limits are tested in pairs, on the last accepted value and the first refused one. For
    // ticksPerBeat the limit comes from the divisor: 429496 * 10000 = 4294960000 still fits in 32
    // bits, while 429497 * 10000 = 4294970000 does not.
    const HeaderCase cases[] = {
        {"ticksPerBeat 0", [](ImageBuilder& b) { b.ticksPerBeat = 0; }, false, false,
         "ticksPerBeat at offset 0"},
        {"ticksPerBeat 1", [](ImageBuilder& b) { b.ticksPerBeat = 1; }, true, false, ""},
        {"ticksPerBeat 429496", [](ImageBuilder& b) { b.ticksPerBeat = 429496; }, true, false, ""},
        {"ticksPerBeat 429497", [](ImageBuilder& b) { b.ticksPerBeat = 429497; }, false, false,
         "ticksPerBeat"},
        {"no tempo records", [](ImageBuilder& b) { b.tempo.clear(); }, true, false, ""},
        {"globals 21", [](ImageBuilder& b) { b.globals.resize(21); }, false, false, "globalsSize"},
        {"globals 22", [](ImageBuilder& b) { b.globals.resize(22); }, true, false, ""},
        {"globals 16384", [](ImageBuilder& b) { b.globals.resize(16384); }, true, false, ""},
        {"globals 16385", [](ImageBuilder& b) { b.globals.resize(16385); }, false, true, "globalsSize"},
        // Byte 22 is the speech mode: 0 exact, 1 clear, nothing else.
        {"speech mode clear", [](ImageBuilder& b) { b.globals[22] = 1; }, true, false, ""},
        {"speech mode 2", [](ImageBuilder& b) { b.globals[22] = 2; }, false, false, "speech clarity"},
        {"speech mode 255, long block",
         [](ImageBuilder& b) {
             // Lengthens the block from 23 to 40 bytes, to show that the mode is still checked at
             // byte 22 when more bytes follow it.
             b.globals.resize(40, 7);
             b.globals[22] = 255;
         },
         false, false, "speech clarity"},
        {"long block, clear", [](ImageBuilder& b) { b.globals.assign(40, 1); }, true, false, ""},
        {"patches 1048576", [](ImageBuilder& b) { b.patches = bigPatchBank(1048576); }, true, false, ""},
        {"patches 1048577", [](ImageBuilder& b) { b.patches = bigPatchBank(1048577); }, false, true,
         "patchSize"},
        {"speech 8191",
         [](ImageBuilder& b) {
             b.texts = {"hello"};
             b.speechPadTo = 8191;
         },
         true, false, ""},
        {"speech 8192",
         [](ImageBuilder& b) {
             // One byte more than the case above, and still accepted: the image then counts as
             // having no speech. The comparison at the end of the loop checks that both walks fall
             // back in the same way.
             b.texts = {"hello"};
             b.speechPadTo = 8192;
         },
         true, false, ""},
        {"parameter bytes at 127, speech mode 1, globals past it free",
         [](ImageBuilder& b) {
             // Fills byte 22 with 127 as well, which would be refused as a speech mode, so that
             // byte has to be set again afterwards.
             b.globals.assign(24, 127);
             b.globals[22] = 1; // the speech mode, at its top
             // Past the parameters and the mode, a byte may exceed 127.
             b.globals[23] = 200;
             b.patches = ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(
                 6, ImageBuilder::simplePatch(255, 127, {255, 127, 255, 0, 0, 0})));
         },
         true, false, ""},
        {"256 texts", [&](ImageBuilder& b) { b.texts = manyTexts; }, true, false, ""},
        {"257 texts",
         [&](ImageBuilder& b) {
             // The copy is extended, not manyTexts itself, which the case with 256 texts also
             // uses.
             b.texts = manyTexts;
             b.texts.push_back("b");
         },
         false, true, "textCount"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh builder for each case keeps one change from leaking into the next.
        ImageBuilder builder = workedExampleBuilder();
        c.setup(builder);
        const std::vector<uint8_t> image = builder.build();
        auto loaded = loadChecked(image);
        EXPECT_EQ(loaded->ok, c.accepted) << loaded->error;
        if (!c.accepted) {
            EXPECT_NE(loaded->error.find(c.field), std::string::npos) << loaded->error;
            EXPECT_NE(loaded->error.find("offset"), std::string::npos) << loaded->error;
        }
        SongIndex trusted{};
        std::string trustedError;
        // Runs for refused images too, since the table also states what this walk does with them.
        EXPECT_EQ(loadTrustedSongIndex(loaded->bytes.data(), trusted, &trustedError), !c.trustedRefuses);
        // A refused image has no complete index to compare.
        if (c.accepted) expectSameIndex(loaded->index, trusted);
    }
}

// The same two texts are loaded twice, with only the padding differing, to show both sides of the
// size limit for speech.
TEST(SongImage, SpeechTextsAndFallback) {
    ImageBuilder builder = workedExampleBuilder();
    builder.texts = {"hello", "wor ld"};
    builder.speechPadTo = 8191;
    auto taken = loadChecked(builder.build());
    ASSERT_TRUE(taken->ok) << taken->error;
    EXPECT_EQ(taken->index.speechSize, 8191u);
    EXPECT_EQ(taken->index.textCount, 2u);
    EXPECT_STREQ(taken->index.speechTexts.texts[0], "hello");
    EXPECT_STREQ(taken->index.speechTexts.texts[1], "wor ld");
    // Entries past the image's texts hold no text.
    EXPECT_EQ(taken->index.speechTexts.texts[2], nullptr);
    // The last of the 256 slots, checked so that the whole tail is known to be cleared and not
    // just the slot behind the last text.
    EXPECT_EQ(taken->index.speechTexts.texts[255], nullptr);

    // From 8192 bytes on, the texts are dropped without an error: the count becomes 0 and each
    // slot holds a single space instead of null.
    builder.speechPadTo = 8192;
    auto fallback = loadChecked(builder.build());
    ASSERT_TRUE(fallback->ok) << fallback->error;
    EXPECT_EQ(fallback->index.textCount, 0u);
    for (const char* text : fallback->index.speechTexts.texts) EXPECT_STREQ(text, " ");
}

// Matches whole messages, where the case tables look only for a part of them.
TEST(SongImage, RefusalNamesFieldAndOffset) {
    ImageBuilder builder = workedExampleBuilder();
    builder.globals.resize(16385);
    auto loaded = loadChecked(builder.build());
    ASSERT_FALSE(loaded->ok);
    // A size that is too large is reported at its size field, because the block behind it is not
    // examined.
    EXPECT_EQ(loaded->error, "globalsSize at offset " + std::to_string(builder.globalsSizeOffset) +
                                 ": 16385 is larger than 16384");

    builder.globals.assign(23, 0);
    builder.globals[22] = 2;
    loaded = loadChecked(builder.build());
    ASSERT_FALSE(loaded->ok);
    // A bad value inside the block is reported at its own byte. The size field is at 138, so the
    // mode is at 138 + 4 + 22 = 164.
    EXPECT_EQ(loaded->error, "speech clarity at offset " +
                                 std::to_string(builder.globalsSizeOffset + 4 + 22) + ": 2 is outside 0..1");
}

TEST(SongImage, SpeechModeIsByte22WhenTheBlockHoldsIt) {
    ImageBuilder builder = workedExampleBuilder();
    // In the first case all 22 bytes are 1 and the mode is still 0, so a loader that took the last
    // byte of a short block would fail here.
    const struct {
        std::vector<uint8_t> globals;
        int32_t mode;
    } cases[] = {
        {std::vector<uint8_t>(22, 1), 0}, // too short to hold it: exact
        {std::vector<uint8_t>(23, 0), 0},
        {std::vector<uint8_t>(23, 1), 1},
        {std::vector<uint8_t>(30, 1), 1},
    };
    for (const auto& c : cases) {
        builder.globals = c.globals;
        auto loaded = loadChecked(builder.build());
        ASSERT_TRUE(loaded->ok) << loaded->error;
        EXPECT_EQ(speechClarity(loaded->index), c.mode) << c.globals.size();
    }
}

// Cuts the image at each length from 0 to one byte short of the whole, so that each count, list
// and block loses its end at some point.
TEST(SongImage, EveryTruncationIsRefused) {
    ImageBuilder builder = placeholderBuilder();
    const std::vector<uint8_t> image = builder.build();
    // The whole image has to load first. Otherwise the refusals below could have a cause other
    // than the cut.
    ASSERT_TRUE(loadChecked(image)->ok);
    for (size_t size = 0; size < image.size(); ++size) {
        auto loaded = loadChecked(std::vector<uint8_t>(image.begin(), image.begin() + size));
        EXPECT_FALSE(loaded->ok) << "truncated to " << size;
        EXPECT_NE(loaded->error.find(" at offset "), std::string::npos) << size << ": " << loaded->error;
        // The message has to stay on a single line.
        EXPECT_EQ(loaded->error.find('\n'), std::string::npos) << loaded->error;
    }
}

// A case can damage an image in two places. setup changes the builder before build(), which writes
// sizes that match the changed data. patch overwrites finished bytes, which is how a size or count
// comes to disagree with what follows it.
struct MalformedCase {
    const char* name;
    std::function<void(ImageBuilder&)> setup;
    std::function<void(std::vector<uint8_t>&, const ImageBuilder&)> patch;
    const char* field;
};

// Writes the count, the offsets and the text bytes without checking them against each other, so a
// caller can make them disagree. Offsets count from the start of the content: with one text the
// count and its offset take 8 bytes, and the first letter is at 8.
std::vector<uint8_t> speechWith(uint32_t textCount, std::vector<uint32_t> offsets, const std::string& tail) {
    std::vector<uint8_t> content;
    ImageBuilder::put32(content, textCount);
    for (uint32_t offset : offsets) ImageBuilder::put32(content, offset);
    content.insert(content.end(), tail.begin(), tail.end());
    return content;
}

// Both fields are needed: the flag selects the bytes given here over content made from the texts.
void rawSpeech(ImageBuilder& b, std::vector<uint8_t> content) {
    b.rawSpeech = true;
    b.speechBytes = std::move(content);
}

TEST(SongImage, MalformedImagesAreRefused) {
    using Bytes = std::vector<uint8_t>;
    auto none = [](Bytes&, const ImageBuilder&) {};
    auto keep = [](ImageBuilder&) {};
    // The fixed positions 8, 12 and 21 are the tempo, note and program counts of the worked
    // example, and they hold only while it has no tempo records and one note in channel 0. In the
    // speech cases, three texts need 16 bytes before the first letter but the content has 9,
    // offset 10 is the first byte past a content of 10, and the count of 300 is refused before any
    // offset is looked at.
    const MalformedCase cases[] = {
        {"huge tempoCount", keep,
         [](Bytes& i, const ImageBuilder&) { ImageBuilder::set32(i, 8, 0xFFFFFFFF); },
         "tempo list at offset 12"},
        {"huge noteCount", keep,
         [](Bytes& i, const ImageBuilder&) { ImageBuilder::set32(i, 12, 0xFFFFFFFF); },
         "channel 0 note list at offset 16"},
        {"huge programCount", keep,
         [](Bytes& i, const ImageBuilder&) { ImageBuilder::set32(i, 21, 0xFFFFFFFF); },
         "channel 0 program list"},
        {"globalsSize past the end", keep,
         [](Bytes& i, const ImageBuilder& b) { ImageBuilder::set32(i, b.globalsSizeOffset, 16384); },
         "global parameter block"},
        {"patchSize past the end", keep,
         [](Bytes& i, const ImageBuilder& b) { ImageBuilder::set32(i, b.patchSizeOffset, 100000); },
         "patch bank"},
        {"speechSize past the end", [](ImageBuilder& b) { b.texts = {"hi"}; },
         [](Bytes& i, const ImageBuilder& b) { ImageBuilder::set32(i, b.speechSizeOffset, 8191); },
         "speech content"},
        {"speech content without textCount",
         [](ImageBuilder& b) {
             // Two bytes, where the text count alone needs four.
             rawSpeech(b, {1, 0});
         },
         none, "textCount"},
        {"offsets past the content", [](ImageBuilder& b) { rawSpeech(b, speechWith(3, {12}, "a")); }, none,
         "textOffset"},
        {"text offset outside", [](ImageBuilder& b) { rawSpeech(b, speechWith(1, {10}, "ab")); }, none,
         "textOffset"},
        {"unterminated text", [](ImageBuilder& b) { rawSpeech(b, speechWith(1, {8}, "abc")); }, none,
         "not zero-terminated"},
        {"too many texts", [](ImageBuilder& b) { rawSpeech(b, speechWith(300, {}, "")); }, none, "textCount"},
        {"key above 127",
         [](ImageBuilder& b) {
             b.channels[0].notes() = {{1, 0x80, 1}};
         },
         none, "channel 0 note list"},
        {"velocity wraps above 127",
         [](ImageBuilder& b) {
             // Velocities are stored as differences and summed: the first note gives 100, the
             // second 100 + 100 = 200.
             b.channels[0].notes() = {{1, 1, 100}, {1, 1, 100}};
         },
         none, "velocity 200"},
        {"program above 127",
         [](ImageBuilder& b) {
             // Programs add up as well: 5, then 5 + 200 = 205.
             b.channels[0].programs() = {{0, 5}, {1, 200}};
         },
         none, "program 205"},
        {"controller value above 127",
         [](ImageBuilder& b) {
             b.channels[0].controller(3) = {{0, 0xFF}};
         },
         none, "channel 0 controller 3 list"},
        {"second bend byte above 127",
         [](ImageBuilder& b) {
             b.channels[0].bends() = {{0, 0, 0x80}};
         },
         none, "second bend byte"},
        {"tick beyond 32 bits",
         [](ImageBuilder& b) {
             b.channels[2].notes() = std::vector<ImageBuilder::Record>(257, {0xFFFFFF, 1, 1});
             // The first tick is 65536. The next 255 deltas bring the sum to 4278255361, which
             // still fits in 32 bits, and the last one brings it to 4295032576, which does not.
             b.channels[2].notes()[0].delta = 0x10000;
         },
         none, "channel 2 note list"},
        {"tempo tick beyond 32 bits",
         [](ImageBuilder& b) {
             // 256 deltas of 0xFFFFFF add up to 4294967040, just below the limit, so the 257th
             // record goes over it.
             b.tempo = std::vector<ImageBuilder::Tempo>(258, {0xFFFFFF, 500000});
         },
         none, "tempo list"},
        {"program without table entry",
         [](ImageBuilder& b) {
             // One patch means a table of one entry and a bank of 4 + 90 = 94 bytes. Entry 40
             // would lie at bytes 160 to 163.
             b.channels[0].programs() = {{0, 40}};
             b.patches = ImageBuilder::patchBank({ImageBuilder::simplePatch()});
         },
         none, "program 40 has no offset-table entry in 94 bytes"},
        {"empty patch bank", [](ImageBuilder& b) { b.patches.clear(); }, none,
         "program 0 has no offset-table"},
        {"patch offset outside the bank", keep,
         [](Bytes& i, const ImageBuilder& b) { ImageBuilder::set32(i, b.patchSizeOffset + 4 + 20, 2000); },
         "patch offset"},
        {"patch cut short",
         [](ImageBuilder& b) {
             b.patches =
                 ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(6, ImageBuilder::simplePatch()));
             // Takes the last byte of the last patch, so programs 0 to 4 stay whole and program 5
             // is the one named.
             b.patches.pop_back();
         },
         none, "program 5 starts at"},
        {"modulation list past the bank",
         [](ImageBuilder& b) {
             b.patches = ImageBuilder::patchBank(
                 std::vector<std::vector<uint8_t>>(6, ImageBuilder::simplePatch(4, 64, {7, 127, 59})));
             // The patch now ends in a modulation entry of three bytes, so the missing byte
             // belongs to the list and the list is named instead of the patch.
             b.patches.pop_back();
         },
         none, "patch modulation list"},
        {"global parameter above 127", [](ImageBuilder& b) { b.globals[21] = 128; }, none,
         "parameter 21 is 128, outside 0..127"},
        {"patch parameter above 127",
         [](ImageBuilder& b) {
             std::vector<uint8_t> patch = ImageBuilder::simplePatch();
             patch[87] = 255;
             b.patches = ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(6, patch));
         },
         none, "program 0 parameter 87 is 255"},
        {"modulation amount above 127",
         [](ImageBuilder& b) {
             // Entry 0 has the amount 64, which is allowed, so the refusal has to name entry 1.
             b.patches = ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(
                 6, ImageBuilder::simplePatch(4, 64, {7, 64, 59, 7, 128, 59})));
         },
         none, "program 0 entry 1 amount is 128"},
        {"polyphony 0",
         [](ImageBuilder& b) {
             b.patches =
                 ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(6, ImageBuilder::simplePatch(0)));
         },
         none, "polyphony 0"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder builder = workedExampleBuilder();
        c.setup(builder);
        std::vector<uint8_t> image = builder.build();
        // Has to follow build(), which makes the bytes to overwrite and precedes each use of the
        // size offsets.
        c.patch(image, builder);
        auto loaded = loadChecked(image);
        EXPECT_FALSE(loaded->ok);
        EXPECT_NE(loaded->error.find(c.field), std::string::npos) << loaded->error;
        EXPECT_NE(loaded->error.find(" at offset "), std::string::npos) << loaded->error;
    }
}

// A refused parameter byte is named by its own offset in the image.
TEST(SongImage, ParameterRefusalsNameTheByteOffset) {
    ImageBuilder builder = workedExampleBuilder();
    builder.globals[11] = 181; // master low cut: its coefficient would exceed 2
    std::vector<uint8_t> image = builder.build();
    auto loaded = loadChecked(image);
    ASSERT_FALSE(loaded->ok);
    // With the size field at 138, the byte named is 138 + 4 + 11 = 153.
    EXPECT_EQ(loaded->error, "global parameter at offset " +
                                 std::to_string(builder.globalsSizeOffset + 4 + 11) +
                                 ": parameter 11 is 181, outside 0..127");

    builder = workedExampleBuilder();
    // Two modulation entries of three bytes each, with the amount in the middle. The first amount,
    // 64, passes; the second, 200, is refused.
    std::vector<uint8_t> patch = ImageBuilder::simplePatch(4, 64, {0, 64, 1, 9, 200, 3});
    builder.patches = ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(6, patch));
    image = builder.build();
    loaded = loadChecked(image);
    ASSERT_FALSE(loaded->ok);
    // bank at patchSizeOffset + 4; table of 6 entries; program 0's patch first; entry 1 amount at 90 + 3 + 1
    EXPECT_EQ(loaded->error, "modulation amount at offset " +
                                 std::to_string(builder.patchSizeOffset + 4 + 24 + 94) +
                                 ": program 0 entry 1 amount is 200, outside 0..127");
}

// Checks the image compiled into the player with the full walk, and then plays it through the
// sequencer.
TEST(SongImage, BuiltinImagePassesTheCheckedWalk) {
    SongIndex checked{};
    std::string error;
    ASSERT_TRUE(loadSongIndex(builtinSongImage, builtinSongImageSize, checked, &error)) << error;
    SongIndex trusted{};
    ASSERT_TRUE(loadTrustedSongIndex(builtinSongImage, trusted));
    expectSameIndex(checked, trusted);

    // It plays to its end, and every stream holds messages of data bytes only.
    Sequencer sequencer;
    size_t streams = 0;
    // The sink gets its state through a void pointer because its lambda captures nothing.
    struct Counter {
        size_t* streams;
    } counter{&streams};
    sequencer.setSink(
        [](void* context, const uint8_t* stream, size_t size) {
            // Counted before the checks: a failed ASSERT leaves only this lambda, and the count
            // should still match the steps.
            ++*static_cast<Counter*>(context)->streams;
            // Guards the index size - 1 below, which would wrap around for an empty stream.
            ASSERT_GE(size, 1u);
            ASSERT_EQ(stream[size - 1], synth::endOfStream);
            // Stops before the last byte, which is the end marker and not part of a message.
            for (size_t i = 0; i + 1 < size; ++i) {
                // Drops the channel in the low four bits: 0x93 becomes 0x90, a note-on. Bytes
                // below 0x80 are data and pass; any other must start a note-on, controller,
                // program or bend message.
                const int kind = stream[i] & 0xF0;
                if (stream[i] >= 0x80) {
                    ASSERT_TRUE(kind == 0x90 || kind == 0xB0 || kind == 0xC0 || kind == 0xE0);
                }
            }
        },
        &counter);
    sequencer.resetSequencer(checked, 44100);
    size_t steps = 0;
    // The cap turns a song that never ends into a failure instead of a hang.
    while (!sequencer.songEnded && steps < 1000000) {
        sequencer.sequencerStep();
        ++steps;
    }
    EXPECT_TRUE(sequencer.songEnded);
    // Each step sends exactly one stream. The sink is set before the reset, so this also shows
    // that the reset sends none.
    EXPECT_EQ(streams, steps);
}

// The committed image files are the builder's fixtures byte for byte. To
// rewrite them after changing a fixture, run this test with SONG_WRITE_FIXTURES=1.
TEST(SongImage, CommittedFixturesMatchTheirBuilders) {
    struct FixtureFile {
        std::string path;
        ImageBuilder builder;
    };
    // Not const, because build() is called on the builders in place.
    FixtureFile files[] = {
        {std::string(SONG_TEST_DATA_DIR) + "/worked_example.img", workedExampleBuilder()},
        {std::string(SONG_TEST_DATA_DIR) + "/placeholder.img", placeholderBuilder()},
    };
    for (FixtureFile& file : files) {
        SCOPED_TRACE(file.path);
        const std::vector<uint8_t> expected = file.builder.build();
        // Writing comes before reading, so a run that rewrites the files also checks them. The
        // stream closes at the end of this block, which flushes the bytes before the file is
        // opened again.
        if (std::getenv("SONG_WRITE_FIXTURES") != nullptr) {
            std::ofstream out(file.path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(expected.data()), std::streamsize(expected.size()));
        }
        std::ifstream in(file.path, std::ios::binary);
        ASSERT_TRUE(in.good());
        // Stream buffer iterators read raw bytes; formatted input would skip those that look like
        // white space.
        const std::vector<uint8_t> actual{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
        EXPECT_EQ(actual, expected);
        EXPECT_TRUE(loadChecked(actual)->ok);
    }
}

} // namespace
