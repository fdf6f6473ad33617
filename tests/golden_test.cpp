// Golden renders: the coverage songs under tests/golden/ are built from their
// source, played through the player with fixed LFO seeds and rendered as the
// sound device would receive them (16-bit) and as the engine makes them
// (32-bit float). Both renders must hash to the SHA-256 values committed in
// tests/golden/renders.txt, so any change to any sample of any song fails.
//
// On a mismatch the test names the song, the rate and where the float render
// first differs: tests/golden/<song>-<rate>.blocks holds a 16-bit digest of
// every 16-frame block of each channel, which pins the first difference to
// a block of 16 frames and a channel.
//
// After an intended change of the sound, scripts/refresh-golden.sh renders
// the songs again (it runs this test with SONG_GOLDEN_OUT set to a folder,
// where the test leaves the raw renders), rewrites the hashes and the block
// digests and prints which songs changed.
#include "audio/AudioOutput.h"
#include "dsp/SeedSource.h"
#include "player/SongPlayer.h"
#include "synth/Synth.h"
#include "tests/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace dsp;
using namespace synth;
using namespace player;
using namespace audio;

// GoldenImage.cpp: builds a song folder into an image; empty, with the
// reason in `error`, when the folder does not build.
std::vector<uint8_t> buildGoldenImage(const std::string& folder, std::string& error);

namespace {

const std::string goldenDir = SONG_GOLDEN_DIR;

constexpr uint32_t digestFrames = 16;
constexpr uint32_t chunkFrames = 1024;
constexpr uint32_t fixedSeed = 1;

struct GoldenEntry {
    std::string song;
    uint32_t rate = 0;
    uint32_t milliseconds = 0;
    std::string s16Hash;
    std::string f32Hash;
};

struct TimedEvent {
    uint32_t milliseconds = 0;
    std::vector<uint8_t> stream; // ends with endOfStream
};

std::vector<GoldenEntry> readEntries() {
    std::vector<GoldenEntry> entries;
    std::ifstream in(goldenDir + "/renders.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        GoldenEntry e;
        if (words >> e.song >> e.rate >> e.milliseconds >> e.s16Hash >> e.f32Hash) entries.push_back(e);
    }
    return entries;
}

// events.txt: messages a song image cannot carry (controllers 120 and 123 to
// 127), one per line: milliseconds, then the bytes in hex.
std::vector<TimedEvent> readEvents(const std::string& song) {
    std::vector<TimedEvent> events;
    std::ifstream in(goldenDir + "/" + song + "/events.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        TimedEvent e;
        words >> e.milliseconds;
        std::string byte;
        while (words >> byte) e.stream.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
        e.stream.push_back(endOfStream);
        events.push_back(e);
    }
    std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) {
        return a.milliseconds < b.milliseconds;
    });
    return events;
}

uint64_t framesAt(uint32_t milliseconds, uint32_t rate) {
    return uint64_t(milliseconds) * rate / 1000;
}

struct Render {
    std::vector<float> f32;   // interleaved stereo
    std::vector<uint8_t> s16; // what the output would write into the device's ring
};

Render renderSong(const GoldenEntry& entry) {
    Render out;
    std::string error;
    const std::vector<uint8_t> image = buildGoldenImage(goldenDir + "/" + entry.song, error);
    if (image.empty()) {
        ADD_FAILURE() << entry.song << ": " << error;
        return out;
    }
    std::vector<TimedEvent> events = readEvents(entry.song);

    useFixedSeeds(fixedSeed);
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    if (!player->openChecked(image.data(), image.size(), entry.rate, &error)) {
        ADD_FAILURE() << entry.song << ": image refused: " << error;
        useCycleCounterSeeds();
        return out;
    }
    player->play(0);

    const uint64_t total = framesAt(entry.milliseconds, entry.rate);
    out.f32.resize(2 * total);
    out.s16.resize(4 * total);
    size_t next = 0;
    uint64_t done = 0;
    while (done < total) {
        while (next < events.size() && framesAt(events[next].milliseconds, entry.rate) <= done)
            synthProcessEvents(player->synth(), events[next++].stream.data());
        uint64_t limit = total;
        if (next < events.size()) limit = std::min(limit, framesAt(events[next].milliseconds, entry.rate));
        const uint32_t frames = uint32_t(std::min<uint64_t>(chunkFrames, limit - done));
        player->render(&out.f32[2 * done], frames, false);
        AudioOutput::convertSamples(&out.f32[2 * done], 2 * frames, AudioOutput::defaultGain,
                                    &out.s16[4 * done]);
        done += frames;
    }
    player->close();
    useCycleCounterSeeds();
    return out;
}

std::string sha256Of(const void* data, size_t size) {
    Sha256 h;
    h.update(data, size);
    return h.hex();
}

// FNV-1a over the float bits of one channel's frames in a block, folded to 16
// bits (the refresh script computes the same).
std::vector<uint16_t> blockDigests(const std::vector<float>& samples) {
    const size_t frames = samples.size() / 2;
    std::vector<uint16_t> digests;
    for (size_t start = 0; start < frames; start += digestFrames) {
        for (size_t side = 0; side < 2; ++side) {
            uint32_t h = 2166136261u;
            for (size_t f = start; f < std::min(frames, start + digestFrames); ++f) {
                uint32_t bits;
                std::memcpy(&bits, &samples[2 * f + side], 4);
                for (int b = 0; b < 4; ++b) {
                    h ^= (bits >> (8 * b)) & 0xFF;
                    h *= 16777619u;
                }
            }
            digests.push_back(uint16_t((h ^ (h >> 16)) & 0xFFFF));
        }
    }
    return digests;
}

std::vector<uint16_t> committedDigests(const std::string& name) {
    std::ifstream in(goldenDir + "/" + name + ".blocks", std::ios::binary);
    std::vector<uint16_t> digests;
    uint8_t two[2];
    while (in.read(reinterpret_cast<char*>(two), 2)) digests.push_back(uint16_t(two[0] | two[1] << 8));
    return digests;
}

std::string whereItDiffers(const std::string& name, const std::vector<float>& samples) {
    const std::vector<uint16_t> now = blockDigests(samples);
    const std::vector<uint16_t> then = committedDigests(name);
    if (then.empty()) return "no block digests in " + name + ".blocks";
    for (size_t i = 0; i < std::min(now.size(), then.size()); ++i) {
        if (now[i] != then[i]) {
            const size_t first = (i / 2) * digestFrames;
            return "first difference in frames " + std::to_string(first) + " to " +
                   std::to_string(first + digestFrames - 1) + ", " + (i % 2 ? "right" : "left") + " channel";
        }
    }
    if (now.size() != then.size())
        return "length differs: " + std::to_string(now.size() / 2) + " blocks now, " +
               std::to_string(then.size() / 2) + " committed";
    return "every 16-frame block digest still matches (a digest collision): compare the raw renders";
}

void writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

} // namespace

TEST(Golden, EverySongRendersToItsCommittedHashes) {
    const std::vector<GoldenEntry> entries = readEntries();
    ASSERT_FALSE(entries.empty()) << "no songs listed in " << goldenDir << "/renders.txt";
    const char* outDir = std::getenv("SONG_GOLDEN_OUT");
    for (const GoldenEntry& entry : entries) {
        const std::string name = entry.song + "-" + std::to_string(entry.rate);
        Render r = renderSong(entry);
        ASSERT_EQ(r.f32.size(), 2 * framesAt(entry.milliseconds, entry.rate)) << name;
        if (outDir) {
            writeFile(std::string(outDir) + "/" + name + ".f32", r.f32.data(), 4 * r.f32.size());
            writeFile(std::string(outDir) + "/" + name + ".s16", r.s16.data(), r.s16.size());
        }
        const std::string f32 = sha256Of(r.f32.data(), 4 * r.f32.size());
        const std::string s16 = sha256Of(r.s16.data(), r.s16.size());
        if (f32 != entry.f32Hash)
            ADD_FAILURE() << "song " << entry.song << " at " << entry.rate << " Hz: float render differs, "
                          << whereItDiffers(name, r.f32);
        EXPECT_EQ(s16, entry.s16Hash)
            << "song " << entry.song << " at " << entry.rate << " Hz: 16-bit render differs";
    }
}
