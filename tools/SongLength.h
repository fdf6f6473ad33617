// The length of a song, from its first frame to its last event, counted as
// the player counts it (the sequencer's steps and the player's tick-to-frame
// conversion), without rendering anything.
#pragma once

#include "player/SongImage.h"

#include <cstdint>
#include <string>

namespace tools {

uint64_t songLengthFrames(const player::SongIndex& index, uint32_t rate);

// "m:ss" for a number of seconds (rounded down), "h:mm:ss" from an hour on.
std::string clockText(double seconds);

} // namespace tools
