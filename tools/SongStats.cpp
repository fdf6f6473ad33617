#include "tools/SongStats.h"

#include "audio/AudioOutput.h"
#include "dsp/Numeric.h"
#include "player/SongPlayer.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t sampleRate = 44100;
constexpr uint32_t chunkFrames = 1024;
constexpr float silenceLevel = 3.1622776e-5f; // -90 dBFS
constexpr float quietLevel = 3.1622776e-3f;   // -50 dBFS: dead air inside a song
constexpr uint32_t maxTailSeconds = 30;

struct LoudnessMeter {
    ebur128_state* state = ebur128_init(2, sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    ~LoudnessMeter() { ebur128_destroy(&state); }
};

} // namespace

bool measureSong(const uint8_t* image, size_t size, bool trusted, double maxSeconds, SongStats& stats,
                 std::string* error) {
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    bool opened =
        trusted ? player->open(image, sampleRate) : player->openChecked(image, size, sampleRate, error);
    if (!opened) {
        if (error && error->empty()) *error = "image refused";
        return false;
    }
    player->play(0);

    LoudnessMeter meter;
    std::vector<float> buffer(2 * chunkFrames);
    const uint64_t limit = maxSeconds > 0.0 ? uint64_t(std::llround(maxSeconds * sampleRate)) : 0;
    uint64_t done = 0, quietFrames = 0, tailFrames = 0, songFrames = 0, quietRun = 0, longestQuietRun = 0;
    stats = SongStats{};
    for (;;) {
        uint32_t frames = chunkFrames;
        bool ended = player->state != PlayState::Playing;
        if (limit) {
            if (done >= limit) break;
            if (limit - done < frames) frames = uint32_t(limit - done);
        } else if (ended &&
                   (quietFrames >= sampleRate || tailFrames >= uint64_t(maxTailSeconds) * sampleRate)) {
            break;
        }
        player->render(buffer.data(), frames, false);
        ebur128_add_frames_float(meter.state, buffer.data(), frames);
        float chunkPeak = 0.0f;
        for (uint32_t i = 0; i < 2 * frames; ++i) {
            float x = buffer[i];
            if (!std::isfinite(x)) {
                ++stats.nonFiniteSamples;
                continue;
            }
            chunkPeak = std::fmax(chunkPeak, std::fabs(x));
            // The output's conversion: nearest integer, then clipped at the limit.
            int32_t v = roundToInt(x * AudioOutput::defaultGain);
            int32_t magnitude = v == INT32_MIN ? INT32_MAX : std::abs(v);
            if (magnitude > stats.peak16) stats.peak16 = magnitude;
            if (magnitude >= AudioOutput::clipLimit) ++stats.clippedSamples;
        }
        stats.peak = std::fmax(stats.peak, chunkPeak);
        done += frames;
        if (ended) {
            tailFrames += frames;
            quietFrames = chunkPeak < silenceLevel ? quietFrames + frames : 0;
        } else {
            songFrames = done;
            quietRun = chunkPeak < quietLevel ? quietRun + frames : 0;
            longestQuietRun = std::max(longestQuietRun, quietRun);
        }
    }
    player->close();
    stats.seconds = double(done) / sampleRate;
    stats.songSeconds = double(songFrames) / sampleRate;
    if (ebur128_loudness_global(meter.state, &stats.integratedLufs) != EBUR128_SUCCESS)
        stats.integratedLufs = -HUGE_VAL;
    if (ebur128_loudness_range(meter.state, &stats.loudnessRange) != EBUR128_SUCCESS)
        stats.loudnessRange = 0.0;
    stats.longestQuiet = double(longestQuietRun) / sampleRate;
    return true;
}
