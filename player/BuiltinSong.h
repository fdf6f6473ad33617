// The song image built into the program.
//
// The bytes come from a binary image file chosen at configure time (CMake
// variable SONG_BUILTIN_IMAGE); the build turns that file into a source file
// of the core library. The image is trusted: read it with
// loadTrustedSongIndex.
#pragma once

#include <cstddef>
#include <cstdint>

namespace player {

extern const uint8_t builtinSongImage[];
extern const size_t builtinSongImageSize;

} // namespace player
