// Every vector path renders whole songs exactly as the scalar path does: the
// worst-case benchmark scene (every voice in phase modulation with two
// four-pole filters and the distortion's four-pole mode), the patch-heavy
// image (every oscillator, filter and distortion mode, bus-input voices
// rendered in channel order among the others) and the built-in song.
#include "dsp/SeedSource.h"
#include "player/BuiltinSong.h"
#include "player/SongPlayer.h"
#include "synth/units/SimdPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace dsp;
using namespace synth;
using namespace player;

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `seconds` of the image from `startMs` on the given path, at `rate`.
std::vector<float> render(SimdPath path, const std::vector<uint8_t>& image, uint32_t rate, int32_t startMs,
                          double seconds) {
    const SimdPath saved = simdPath();
    setSimdPath(path);
    useFixedSeeds(7);
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    EXPECT_TRUE(player->openChecked(image.data(), image.size(), rate, &error)) << error;
    player->play(startMs);
    std::vector<float> out(2 * static_cast<size_t>(seconds * rate));
    for (size_t done = 0; done < out.size() / 2;) {
        const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(1000, out.size() / 2 - done));
        player->render(out.data() + 2 * done, frames, false);
        done += frames;
    }
    setSimdPath(saved);
    useCycleCounterSeeds();
    return out;
}

struct Song {
    const char* name;
    std::vector<uint8_t> image;
    int32_t startMs;
};

// One test for every vector path: each excerpt is rendered once on the
// scalar path, the reference, and then on each path the processor runs (under
// the sanitizers the scalar renders are the slowest part of the run).
TEST(SynthPaths, EveryVectorPathRendersAsTheScalarPathBitForBit) {
    const std::string data = SONG_TEST_DATA_DIR;
    const Song songs[] = {
        {"worst case", readFile(data + "/../../bench/data/worst_case.img"), 0},
        {"patch heavy", readFile(data + "/../windows/data/patch_heavy.img"), 2000},
        {"built-in song", std::vector<uint8_t>(builtinSongImage, builtinSongImage + builtinSongImageSize),
         30000},
    };
    for (SimdPath path : {SimdPath::sse2, SimdPath::avx2})
        if (!simdPathSupported(path)) std::printf("processor lacks %s: not compared\n", simdPathName(path));
    for (const Song& song : songs) {
        ASSERT_FALSE(song.image.empty()) << song.name;
        for (uint32_t rate : {44100u, 48000u}) {
            const std::vector<float> expected = render(SimdPath::scalar, song.image, rate, song.startMs, 2.0);
            float peak = 0.0f;
            for (float x : expected) peak = std::max(peak, std::abs(x));
            EXPECT_GT(peak, 0.01f) << song.name << ": the excerpt must sound";
            for (SimdPath path : {SimdPath::sse2, SimdPath::avx2}) {
                if (!simdPathSupported(path)) continue;
                const std::vector<float> got = render(path, song.image, rate, song.startMs, 2.0);
                ASSERT_EQ(got.size(), expected.size());
                size_t first = got.size();
                for (size_t i = 0; i < got.size() && first == got.size(); ++i)
                    if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0) first = i;
                EXPECT_EQ(first, got.size()) << song.name << " at " << rate << " Hz on " << simdPathName(path)
                                             << ": first difference at frame " << first / 2;
            }
        }
    }
}

} // namespace
