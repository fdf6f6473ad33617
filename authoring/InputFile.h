// Reading a file that comes from outside (song image, MIDI file, patch or
// song TOML, score). Only regular files are read: a folder cannot be, a pipe
// may block for ever and a device such as /dev/zero never ends. A size limit
// keeps a huge file from taking the machine's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace authoring {

inline constexpr size_t maxInputFileSize = 64 * 1024 * 1024;

// Reads the whole file into bytes. On failure returns false and `error` says
// why, without the path.
bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

} // namespace authoring
