// SongImageWriter: the inverse of the song image reader. It turns a SongData
// (absolute ticks) into the compact image: header, tempo list, sixteen channel
// blocks whose lists are stored column by column in byte planes with delta
// times and delta values, then the global, patch and speech blocks. It refuses
// anything the format cannot carry (unsorted lists, values above 127, gaps
// longer than a 24-bit delta, oversized blocks) instead of writing an image
// that would play differently from its source.
#pragma once

#include "authoring/SongData.h"

#include <cstdint>
#include <vector>

namespace authoring {

// Throws AuthoringError when the song cannot be expressed as an image.
std::vector<uint8_t> writeSongImage(const SongData& song);

} // namespace authoring
