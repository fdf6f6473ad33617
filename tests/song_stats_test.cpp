// Offline song measurement: loudness, peak, clipped samples and duration of
// small images, and the bounds of the built-in song.
#include "authoring/PatchFile.h"
#include "authoring/SongImageWriter.h"
#include "authoring/SongSource.h"
#include "tools/SongStats.h"

#include <gtest/gtest.h>

#include <cmath>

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
