/*
 * Renders a song chunk by chunk and folds each chunk into a SongStats. measureSong opens and
 * starts a player, then hands renderSong a callback that feeds the loudness meter, tracks peaks,
 * clipping and quiet runs, and advances the frame counts. Only after rendering are the counts
 * turned into seconds and the meter asked for its results. A refused image returns before stats is
 * touched.
 */
#include "tools/SongStats.h"

#include "audio/AudioOutput.h"
#include "dsp/Numeric.h"
#include "player/SongPlayer.h"
#include "tools/PlayerRun.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <memory>
#include <optional>
#include <vector>

namespace tools {

using namespace dsp;
using namespace player;
using namespace audio;

namespace {

constexpr uint32_t sampleRate = 44100;
constexpr uint32_t chunkFrames = 1024;
constexpr float quietLevel = 3.1622776e-3f; // -50 dBFS: dead air inside a song

// Owns the libebur128 state for two channels. Both mode flags are needed, because the global
// loudness and range queries at the end depend on them.
struct LoudnessMeter {
    ebur128_state* state = ebur128_init(2, sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    ~LoudnessMeter() { ebur128_destroy(&state); }
};

} // namespace

bool measureSong(const uint8_t* image, size_t size, bool trusted, double maxSeconds, SongStats& stats,
                 std::string* error, const std::function<void(uint64_t frames)>& progress) {
    std::string refusal;
    std::unique_ptr<SongPlayer> player = openSongPlayer(image, size, trusted, sampleRate, refusal);
    if (!player) {
        if (error) *error = refusal.empty() ? "image refused" : refusal;
        return false;
    }
    player->play(0);

    LoudnessMeter meter;
    std::vector<float> buffer(2 * chunkFrames);
    std::optional<uint64_t> limit;
    // Without a positive maxSeconds the limit stays empty; 1.5 seconds gives 66150 frames.
    if (maxSeconds > 0.0) limit = uint64_t(std::llround(maxSeconds * sampleRate));
    uint64_t done = 0, songFrames = 0, quietRun = 0, longestQuietRun = 0;
    stats = SongStats{};
    renderSong(*player, sampleRate, limit, buffer.data(), chunkFrames,
               [&](const float* samples, uint32_t frames, bool ended) {
                   ebur128_add_frames_float(meter.state, samples, frames);
                   float peak = 0.0f;
                   for (uint32_t i = 0; i < 2 * frames; ++i) {
                       float x = samples[i];
                       if (!std::isfinite(x)) {
                           ++stats.nonFiniteSamples;
                           continue;
                       }
                       peak = std::fmax(peak, std::fabs(x));
                       // The output's conversion: nearest integer, then clipped at the limit.
                       int32_t v = roundToInt(x * AudioOutput::defaultGain);
                       // The absolute value of INT32_MIN does not fit in int32_t, so that case is
                       // mapped to INT32_MAX by hand.
                       int32_t magnitude = v == INT32_MIN ? INT32_MAX : std::abs(v);
                       if (magnitude > stats.peak16) stats.peak16 = magnitude;
                       if (magnitude >= AudioOutput::clipLimit) ++stats.clippedSamples;
                   }
                   stats.peak = std::fmax(stats.peak, peak);
                   done += frames;
                   if (!ended) {
                       // songFrames stays at the last chunk delivered with ended false, while done
                       // goes on counting the tail.
                       songFrames = done;
                       // Quiet is judged by whole chunks: one sample at or above quietLevel in
                       // either channel resets the run to 0. Three quiet chunks of 1024 frames
                       // make 3072, about 0.07 s.
                       quietRun = peak < quietLevel ? quietRun + frames : 0;
                       longestQuietRun = std::max(longestQuietRun, quietRun);
                   }
                   if (progress) progress(done);
               });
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

} // namespace tools
