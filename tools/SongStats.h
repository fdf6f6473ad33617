// SongStats: renders a whole song offline through the song player, exactly
// as the audio output drives it, and measures what a listener would get:
// integrated loudness and loudness range (EBU R128), the peak, how many samples reach the
// output's clip level in the 16-bit conversion, and the duration. The samples
// are measured block by block as they are rendered, so a song of any length
// needs no more memory than one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tools {

struct SongStats {
    double seconds = 0.0;          // rendered, including the fade to silence after the end
    double songSeconds = 0.0;      // until the last event
    double integratedLufs = 0.0;   // -inf for silence
    double loudnessRange = 0.0;    // LU, from the short-term loudness distribution
    double longestQuiet = 0.0;     // seconds: the longest stretch below -50 dBFS before the end
    float peak = 0.0f;             // largest |sample|, full scale 1.0
    int32_t peak16 = 0;            // largest |sample| in the 16-bit conversion, before clipping
    uint64_t clippedSamples = 0;   // samples at or beyond the output's clip level
    uint64_t nonFiniteSamples = 0; // NaN or infinite: never right, whatever the song
};

// Loudness bounds the built-in song keeps.
constexpr double songLoudnessLow = -16.0;
constexpr double songLoudnessHigh = -12.0;

// Renders image (the checked walk unless trusted) for at most maxSeconds
// (0: until the song has ended and faded to silence). False with a message
// when the image is refused.
// progress, if given, hears the frames rendered so far after every chunk.
bool measureSong(const uint8_t* image, size_t size, bool trusted, double maxSeconds, SongStats& stats,
                 std::string* error, const std::function<void(uint64_t frames)>& progress = {});

} // namespace tools
