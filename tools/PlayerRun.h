// Driving the song player from a command: opening it on an image, and
// rendering offline as the audio output's callback would, either for a fixed
// number of frames or until the song has ended and faded to silence.
#pragma once

#include "player/SongPlayer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tools {

// A song has faded out once every sample of one second stayed below
// -90 dBFS after its end, or at the latest 30 s after its end.
inline constexpr float songSilenceLevel = 3.1622776e-5f; // -90 dBFS
inline constexpr uint32_t songMaxTailSeconds = 30;

// A player opened on `image` at `rate`, playing from nothing yet (play()
// starts it). `trusted` takes the built-in image's walk, otherwise the image
// is checked against `size`. Null when the image is refused; `error` then
// says why when the walk gave a reason.
inline std::unique_ptr<player::SongPlayer> openSongPlayer(const uint8_t* image, size_t size, bool trusted,
                                                          uint32_t rate, std::string& error) {
    auto player = std::make_unique<player::SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    const bool opened = trusted ? player->open(image, rate) : player->openChecked(image, size, rate, &error);
    if (!opened) return nullptr;
    return player;
}

// The largest magnitude of the samples; a NaN counts as nothing. A compare
// rather than std::fmax, which is a library call per sample.
inline float chunkPeak(const float* samples, size_t count) {
    float peak = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const float a = std::fabs(samples[i]);
        peak = a > peak ? a : peak;
    }
    return peak;
}

// Renders `player` in chunks of at most `chunkFrames` stereo frames into
// `buffer` (2 * chunkFrames floats) and hands every chunk to
// onChunk(samples, frames, ended), where `ended` tells that the song had
// ended before the chunk. With `frames` it renders exactly that many frames;
// without, until the song has faded out. Returns the frames rendered.
template <typename OnChunk>
uint64_t renderSong(player::SongPlayer& player, uint32_t rate, std::optional<uint64_t> frames, float* buffer,
                    uint32_t chunkFrames, OnChunk&& onChunk) {
    uint64_t done = 0;
    uint64_t quietFrames = 0;
    uint64_t tailFrames = 0;
    for (;;) {
        uint32_t chunk = chunkFrames;
        const bool ended = player.state != player::PlayState::Playing;
        if (frames) {
            if (done >= *frames) break;
            if (*frames - done < chunk) chunk = static_cast<uint32_t>(*frames - done);
        } else if (ended && (quietFrames >= rate || tailFrames >= uint64_t(songMaxTailSeconds) * rate)) {
            break;
        }
        player.render(buffer, chunk, false);
        onChunk(static_cast<const float*>(buffer), chunk, ended);
        done += chunk;
        if (ended) {
            tailFrames += chunk;
            quietFrames = chunkPeak(buffer, 2 * size_t(chunk)) < songSilenceLevel ? quietFrames + chunk : 0;
        }
    }
    return done;
}

} // namespace tools
