#include "ImageBuilder.h"
#include "player/Sequencer.h"
#include "player/SongImage.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace player;

namespace {

std::string hex(const uint8_t* bytes, size_t size) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        if (i != 0) text += ' ';
        text += digits;
    }
    return text;
}

struct Stream {
    uint32_t tick;
    std::string bytes;
    size_t size;
};

// A song built from an ImageBuilder, played through a sequencer that records
// every stream with the tick it was made on.
struct Played {
    std::vector<uint8_t> image;
    SongIndex index{};
    Sequencer sequencer;
    std::vector<Stream> streams;
    std::vector<std::vector<uint8_t>> raw;

    // Trusted images may carry values the checked walk refuses (running bytes past 127).
    explicit Played(ImageBuilder builder, bool trusted = false) : image(builder.build()) {
        std::string error;
        if (trusted)
            EXPECT_TRUE(loadTrustedSongIndex(image.data(), index, &error)) << error;
        else
            EXPECT_TRUE(loadSongIndex(image.data(), image.size(), index, &error)) << error;
        sequencer.setSink(
            [](void* context, const uint8_t* stream, size_t size) {
                auto* self = static_cast<Played*>(context);
                self->streams.push_back({self->sequencer.currentTick, hex(stream, size), size});
                self->raw.emplace_back(stream, stream + size);
            },
            this);
        sequencer.resetSequencer(index, 44100);
    }

    void playToEnd() {
        for (int steps = 0; !sequencer.songEnded && steps < 100000; ++steps) sequencer.sequencerStep();
        EXPECT_TRUE(sequencer.songEnded);
    }
};

TEST(Sequencer, WorkedExample) {
    Played song(workedExampleBuilder());
    EXPECT_EQ(song.sequencer.nextEventTick, 0u);
    EXPECT_EQ(song.sequencer.tempoFactor, 44100u * 5000);
    song.sequencer.sequencerStep();
    EXPECT_EQ(song.sequencer.currentTick, 0u);
    EXPECT_EQ(song.sequencer.nextEventTick, 1u);
    EXPECT_FALSE(song.sequencer.songEnded);
    song.sequencer.sequencerStep();
    EXPECT_EQ(song.sequencer.currentTick, 1u);
    EXPECT_EQ(song.sequencer.nextEventTick, NoEvent);
    EXPECT_TRUE(song.sequencer.songEnded);
    ASSERT_EQ(song.streams.size(), 2u);
    EXPECT_EQ(song.streams[0].tick, 0u);
    EXPECT_EQ(song.streams[0].bytes, "C0 05 FD");
    EXPECT_EQ(song.streams[1].tick, 1u);
    EXPECT_EQ(song.streams[1].bytes, "C0 05 B0 06 0C 07 64 E0 00 40 90 30 64 FD");
}

TEST(Sequencer, RunningStatusWithinAndAcrossChannels) {
    ImageBuilder builder;
    builder.channels[0].notes() = {{2, 60, 100}, {0, 4, 0}};         // keys 60, 64 on tick 2
    builder.channels[0].controller(1) = {{2, 10}};                   // B0 01 0A before the notes
    builder.channels[0].controller(2) = {{2, 20}};                   // shares B0
    builder.channels[1].notes() = {{2, 40, 90}, {3, 0, 0x100 - 90}}; // tick 2, then tick 5 velocity 0
    Played song(builder);
    song.playToEnd();
    ASSERT_EQ(song.streams.size(), 2u);
    EXPECT_EQ(song.streams[0].tick, 2u);
    EXPECT_EQ(song.streams[0].bytes, "B0 01 0A 02 14 90 3C 64 40 64 91 28 5A FD");
    EXPECT_EQ(song.streams[1].tick, 5u);
    EXPECT_EQ(song.streams[1].bytes, "91 28 00 FD");
}

TEST(Sequencer, DeltaZeroRecordsTakeOneStepEach) {
    ImageBuilder builder;
    builder.channels[0].notes() = {{0, 60, 100}, {0, 2, 0}};
    builder.channels[0].programs() = {{0, 1}, {0, 1}, {0, 1}};
    builder.channels[0].bends() = {{0, 0, 64}, {0, 1, 0}};
    builder.tempo = {{0, 400000, 3, 4, 24}, {0, 600000, 6, 8, 12}};
    builder.patches =
        ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(4, ImageBuilder::simplePatch()));
    Played song(builder);
    song.sequencer.sequencerStep();
    EXPECT_EQ(song.sequencer.tempoFactor, 441u * 400000);
    EXPECT_EQ(song.sequencer.numerator, 3);
    song.sequencer.sequencerStep();
    EXPECT_EQ(song.sequencer.tempoFactor, 441u * 600000);
    EXPECT_EQ(song.sequencer.denominator, 8);
    EXPECT_EQ(song.sequencer.meterAux, 12);
    song.playToEnd();
    ASSERT_EQ(song.streams.size(), 3u);
    for (const Stream& s : song.streams) EXPECT_EQ(s.tick, 0u);
    EXPECT_EQ(song.streams[0].bytes, "C0 01 E0 00 40 90 3C 64 3E 64 FD");
    EXPECT_EQ(song.streams[1].bytes, "C0 02 E0 01 40 FD");
    EXPECT_EQ(song.streams[2].bytes, "C0 03 FD");
}

TEST(Sequencer, RunningValuesWrapModulo256) {
    ImageBuilder builder;
    builder.channels[3].notes() = {{0, 1, 1}};
    builder.channels[3].controller(7) = {{0, 100}, {1, 100}, {1, 100}, {1, 0xFF}, {1, 0x7F}};
    Played song(builder, true);
    song.playToEnd();
    ASSERT_EQ(song.streams.size(), 5u);
    EXPECT_EQ(song.streams[0].bytes, "B3 07 64 93 01 01 FD");
    EXPECT_EQ(song.streams[1].bytes, "B3 07 C8 FD"); // 200
    EXPECT_EQ(song.streams[2].bytes, "B3 07 2C FD"); // 300 wraps to 44
    EXPECT_EQ(song.streams[3].bytes, "B3 07 2B FD"); // 0xFF lowers by one
    EXPECT_EQ(song.streams[4].bytes, "B3 07 AA FD");
}

TEST(Sequencer, TempoTimingAndEmptySteps) {
    ImageBuilder builder;
    builder.tempo = {{0, 371519}, {8, 10000000}};
    builder.channels[0].notes() = {{4, 60, 100}, {8, 0, 0x100 - 100}};
    Played song(builder);
    EXPECT_EQ(song.sequencer.nextEventTick, 0u);
    song.sequencer.sequencerStep();
    EXPECT_EQ(song.sequencer.tempoFactor, 163839879u);
    EXPECT_EQ(song.sequencer.nextEventTick, 4u);
    song.sequencer.sequencerStep();
    EXPECT_EQ(song.sequencer.nextEventTick, 8u);
    song.sequencer.sequencerStep();
    // 441 * 10^7 needs more than 32 bits.
    EXPECT_EQ(song.sequencer.tempoFactor, 441ull * 10000000ull);
    EXPECT_EQ(song.sequencer.nextEventTick, 12u);
    song.playToEnd();
    ASSERT_EQ(song.streams.size(), 4u);
    EXPECT_EQ(song.streams[0].bytes, "FD"); // a tick with only a tempo record still sends its stream
    EXPECT_EQ(song.streams[1].bytes, "90 3C 64 FD");
    EXPECT_EQ(song.streams[2].tick, 8u);
    EXPECT_EQ(song.streams[2].bytes, "FD");
    EXPECT_EQ(song.streams[3].tick, 12u);
    EXPECT_EQ(song.streams[3].bytes, "90 3C 00 FD");

    // An image without records ends on its first step, which sends only the end byte.
    Played empty{ImageBuilder{}};
    EXPECT_EQ(empty.sequencer.nextEventTick, NoEvent);
    empty.sequencer.sequencerStep();
    EXPECT_TRUE(empty.sequencer.songEnded);
    ASSERT_EQ(empty.streams.size(), 1u);
    EXPECT_EQ(empty.streams[0].bytes, "FD");

    // Reset starts over.
    song.streams.clear();
    song.sequencer.resetSequencer(song.index, 44100);
    EXPECT_EQ(song.sequencer.tempoFactor, 44100u * 5000);
    song.playToEnd();
    EXPECT_EQ(song.streams.size(), 4u);
}

// A tick whose messages exceed the event buffer arrives as several streams,
// in order, each within the buffer, ended by FD and opened by a status byte.
TEST(Sequencer, OversizedTickIsSplitIntoStreams) {
    struct SplitCase {
        size_t notes;
        bool extras; // a program change first, and 40 notes on channel 5 last
        size_t streams;
    };
    // One status byte, 2 bytes per note and FD: 2047 notes fill exactly 4096 bytes.
    for (const SplitCase c :
         {SplitCase{2047, false, 1}, SplitCase{2048, false, 2}, SplitCase{5000, true, 3}}) {
        SCOPED_TRACE(c.notes);
        ImageBuilder builder;
        // Keys run 1, 2, ... 127 and start over at 1; every velocity is 90.
        std::vector<ImageBuilder::Record>& notes = builder.channels[0].notes();
        std::vector<uint8_t> expected;
        if (c.extras) expected = {0xC0, 7};
        for (size_t i = 0; i < c.notes; ++i) {
            notes.push_back({0, uint8_t(i % 127 == 0 && i != 0 ? 1 - 127 : 1), uint8_t(i == 0 ? 90 : 0)});
            expected.insert(expected.end(), {0x90, uint8_t(i % 127 + 1), 90});
        }
        if (c.extras) {
            builder.channels[0].programs() = {{0, 7}};
            for (int k = 0; k < 40; ++k) {
                builder.channels[5].notes().push_back({0, 0, 1});
                expected.insert(expected.end(), {0x95, 0, uint8_t(k + 1)});
            }
            builder.patches =
                ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(8, ImageBuilder::simplePatch()));
        }
        Played song(builder);
        song.playToEnd();
        ASSERT_EQ(song.raw.size(), c.streams);
        if (c.notes == 2047) {
            EXPECT_EQ(song.raw[0].size(), eventBufferSize);
        }

        // Reassemble the messages with their status bytes; they must be exactly
        // what one unbounded stream would hold.
        std::vector<uint8_t> messages;
        for (size_t s = 0; s < song.raw.size(); ++s) {
            const std::vector<uint8_t>& stream = song.raw[s];
            EXPECT_EQ(song.streams[s].tick, 0u);
            ASSERT_LE(stream.size(), eventBufferSize);
            ASSERT_EQ(stream.back(), synth::endOfStream);
            ASSERT_GE(stream.front(), 0x80); // no stream starts on running status
            uint8_t status = 0;
            for (size_t i = 0; i + 1 < stream.size();) {
                if (stream[i] >= 0x80) status = stream[i++];
                const size_t length = (status & 0xF0) == 0xC0 ? 1 : 2;
                messages.push_back(status);
                for (size_t d = 0; d < length; ++d) messages.push_back(stream[i++]);
            }
        }
        EXPECT_EQ(messages, expected);
    }
}

} // namespace
