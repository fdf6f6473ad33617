// Offline song measurement: loudness, peak, clipped samples and duration of
// small images, and the bounds of the built-in song.
#include "authoring/PatchFile.h"
#include "authoring/SongImageWriter.h"
#include "authoring/SongSource.h"
#include "tools/SongStats.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace authoring;
using namespace tools;

namespace {

// One program of three pulse oscillators at the given gain; master
// compressor off so that nothing limits the output.
std::vector<uint8_t> imageWithNote(int oscGain, bool withNote) {
    PatchSet set = parsePatchText("program = 0\npolyphony = 1\nchannel.volume = 127\n"
                                  "osc1 = { mode = \"pulse\", gain = " +
                                      std::to_string(oscGain) +
                                      " }\n"
                                      "osc2 = { mode = \"pulse\", gain = " +
                                      std::to_string(oscGain) +
                                      " }\n"
                                      "osc3 = { mode = \"pulse\", gain = " +
                                      std::to_string(oscGain) +
                                      " }\n"
                                      "env1 = { release = 0 }\n",
                                  "p.toml");
    SongData song;
    if (withNote) song.channels[0].notes = {{0, 60, 127}, {128, 60, 0}}; // half a second at 120 bpm
    song.globals = defaultGlobals();
    song.globals[13] = 0; // master compressor off
    song.patchBank = buildPatchBank({&set.patches[0]});
    return writeSongImage(song);
}

} // namespace

TEST(SongStats, MeasuresPeakClippingLoudnessAndDuration) {
    struct Case {
        const char* name;
        int gain;
        bool note;
        bool clips;
    };
    const Case cases[] = {
        {"silence", 100, false, false}, {"quiet", 20, true, false}, {"too loud", 127, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = imageWithNote(c.gain, c.note);
        SongStats stats;
        std::string error;
        ASSERT_TRUE(measureSong(image.data(), image.size(), false, 0.0, stats, &error)) << error;
        // The render runs until a second of silence follows the song's end.
        EXPECT_GE(stats.seconds, c.note ? 1.5 : 1.0);
        EXPECT_LT(stats.seconds, 3.0);
        if (!c.note) {
            EXPECT_EQ(stats.peak16, 0);
            EXPECT_TRUE(std::isinf(stats.integratedLufs));
            continue;
        }
        EXPECT_NEAR(stats.songSeconds, 0.5, 0.05);
        EXPECT_EQ(stats.clippedSamples > 0, c.clips);
        EXPECT_NEAR(stats.peak * 32768.0f, float(stats.peak16), 1.0f);
        EXPECT_EQ(stats.nonFiniteSamples, 0u);
        EXPECT_GT(stats.integratedLufs, -40.0);
    }
}

TEST(SongStats, RefusesABrokenImageAndStopsAtTheGivenDuration) {
    std::vector<uint8_t> image = imageWithNote(20, true);
    SongStats stats;
    std::string error;
    EXPECT_TRUE(measureSong(image.data(), image.size(), false, 0.25, stats, &error));
    EXPECT_DOUBLE_EQ(stats.seconds, 11025.0 / 44100.0);
    image.resize(20);
    EXPECT_FALSE(measureSong(image.data(), image.size(), false, 0.0, stats, &error));
    EXPECT_FALSE(error.empty());
}

// Fifteen seconds of a tone, three of silence, fifteen of the same tone 10 dB
// lower (oscillator gains 60 and 19: 20 log10(60 / 19) = 9.99 dB): the
// loudness range is the 10 LU between the two halves, the quiet stretch the
// three seconds between them.
TEST(SongStats, MeasuresLoudnessRangeAndTheLongestQuietStretch) {
    auto patch = [](int program, int gain) {
        std::string g = std::to_string(gain);
        return "[[patch]]\nprogram = " + std::to_string(program) +
               "\npolyphony = 1\nchannel.volume = 127\nenv1 = { release = 0 }\n"
               "osc1 = { mode = \"pulse\", gain = " +
               g + " }\nosc2 = { mode = \"pulse\", gain = " + g +
               " }\nosc3 = { mode = \"pulse\", gain = " + g + " }\n";
    };
    PatchSet set = parsePatchText(patch(0, 60) + patch(1, 19), "p.toml");
    SongData song;
    const uint32_t second = 256; // 128 ticks per beat at 120 beats per minute
    song.channels[0].notes = {
        {0, 60, 127}, {15 * second, 60, 0}, {18 * second, 60, 127}, {33 * second, 60, 0}};
    song.channels[0].programs = {{0, 0}, {18 * second, 1}};
    song.globals = defaultGlobals();
    song.globals[13] = 0; // master compressor off
    song.patchBank = buildPatchBank({&set.patches[0], &set.patches[1]});
    std::vector<uint8_t> image = writeSongImage(song);
    SongStats stats;
    std::string error;
    ASSERT_TRUE(measureSong(image.data(), image.size(), false, 0.0, stats, &error)) << error;
    EXPECT_NEAR(stats.loudnessRange, 10.0, 1.0);
    EXPECT_NEAR(stats.longestQuiet, 3.0, 0.1);
}

// A master low-cut byte of 255 gives the coefficient (256/128)^2 = 4 and the
// stage diverges. The checked loader refuses such an image; measured through
// the trusted walk, the NaN and infinite samples are counted.
TEST(SongStats, CountsNonFiniteSamples) {
    std::vector<uint8_t> image = imageWithNote(20, true);
    SongStats stats;
    std::string error;
    ASSERT_TRUE(measureSong(image.data(), image.size(), false, 0.5, stats, &error)) << error;
    EXPECT_EQ(stats.nonFiniteSamples, 0u);

    SongData song;
    song.channels[0].notes = {{0, 60, 127}, {128, 60, 0}};
    song.globals = defaultGlobals();
    song.globals[11] = 255;
    PatchSet set = parsePatchText("program = 0\nosc1 = { mode = \"pulse\", gain = 60 }\n", "p.toml");
    song.patchBank = buildPatchBank({&set.patches[0]});
    image = writeSongImage(song);
    EXPECT_FALSE(measureSong(image.data(), image.size(), false, 0.5, stats, &error));
    ASSERT_TRUE(measureSong(image.data(), image.size(), true, 0.5, stats, &error));
    EXPECT_GT(stats.nonFiniteSamples, 0u);
    EXPECT_TRUE(std::isfinite(stats.peak));
}
