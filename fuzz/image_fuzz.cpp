// Song images from outside: the checked load, the player's open and a short
// render. Every image the load accepts must render finite audio of a sane
// magnitude at every rate the tools accept, and every refusal is one line.
//
// Input: byte 0 picks the rate (bits 0-2) and the span (bits 3-4: 2048 to
// 16384 frames); the rest is the image.
//
// Built as render_fuzz (IMAGE_FUZZ_SHORT_SPAN) it renders 512 frames in two
// calls whatever the span bits say: several times cheaper, it spends its
// runs on the load, the open and the first events rather than on long tails.
#include "audio/AudioOutput.h"
#include "dsp/SeedSource.h"
#include "player/SongPlayer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace dsp;
using namespace player;
using namespace audio;

namespace {

constexpr uint32_t rates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
#ifdef IMAGE_FUZZ_SHORT_SPAN
constexpr uint32_t chunkFrames = 256;
constexpr uint32_t spanFrames(uint8_t) {
    return 512;
}
#else
constexpr uint32_t chunkFrames = 1024;
constexpr uint32_t spanFrames(uint8_t selector) {
    return 2048u << ((selector >> 3) & 3);
}
#endif
// Far above anything a song reaches (a sum of 64 voices through the effects),
// far below where a diverging loop ends: growth is caught before it is NaN.
constexpr float maxMagnitude = 1e9f;

[[noreturn]] void finding(const char* what, uint32_t rate, uint32_t frame, float value) {
    std::fprintf(stderr, "image harness: %s at %u Hz, frame %u: %g\n", what, rate, frame, double(value));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t rate = rates[data[0] & 7];
    const uint32_t frames = spanFrames(data[0]);
    // One player for the whole run, as the program keeps one: open resets it.
    static SongPlayer* player = new SongPlayer;
    static float buffer[2 * chunkFrames];
    static uint8_t converted[4 * chunkFrames];

    std::string error;
    if (!player->openChecked(data + 1, size - 1, rate, &error)) {
        if (error.empty() || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    useFixedSeeds(1);
    player->timeUnitsPerSecond = 1000;
    player->play(0);
    for (uint32_t done = 0; done < frames; done += chunkFrames) {
        player->render(buffer, chunkFrames, false);
        AudioOutput::convertSamples(buffer, 2 * chunkFrames, AudioOutput::defaultGain, converted);
        for (uint32_t i = 0; i < 2 * chunkFrames; ++i) {
            const float x = buffer[i];
            if (!std::isfinite(x)) finding("non-finite sample", rate, done + i / 2, x);
            if (std::fabs(x) > maxMagnitude) finding("runaway sample", rate, done + i / 2, x);
            const int16_t v = int16_t(converted[2 * i] | converted[2 * i + 1] << 8);
            if (v > AudioOutput::clipLimit || v < -AudioOutput::clipLimit || (x > 0.0f && v < 0) ||
                (x < 0.0f && v > 0))
                finding("16-bit sample outside the clip or of the wrong sign", rate, done + i / 2, x);
        }
    }
    player->close();
    return 0;
}
