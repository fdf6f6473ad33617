/*
 * Counts a song's frames by stepping a sequencer whose output is thrown away, and formats seconds
 * as clock text.
 */
#include "tools/SongLength.h"

#include "player/Sequencer.h"
#include "player/SongPlayer.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace tools {

using namespace player;

namespace {

void discard(void*, const uint8_t*, size_t) {}

} // namespace

uint64_t songLengthFrames(const SongIndex& index, uint32_t rate) {
    auto sequencer = std::make_unique<Sequencer>();
    sequencer->setSink(discard, nullptr);
    sequencer->resetSequencer(index, rate);
    uint64_t frames = 0;
    uint32_t remainderAccumulator = 0;
    while (!sequencer->songEnded) {
        sequencer->sequencerStep();
        // The end is tested again after the step, so the step that ends the song adds no frames.
        if (!sequencer->songEnded)
            frames += ticksToSamples(sequencer->currentTick, sequencer->nextEventTick, sequencer->tempoFactor,
                                     index.tickDivisor, remainderAccumulator);
    }
    return frames;
}

std::string clockText(double seconds) {
    // Negative and NaN seconds fail the comparison and give 0:00. 3725.9 is cut to 3725 and prints
    // as 1:02:05.
    long total = seconds > 0.0 ? long(std::floor(seconds)) : 0;
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

} // namespace tools
