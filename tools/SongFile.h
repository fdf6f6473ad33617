// The song image a songtool command works on: a file from outside, loaded
// through the checked walk, or without a path the built-in image, loaded
// through the trusted walk.
#pragma once

#include "player/SongImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace player {
struct SongPlayer;
}

namespace tools {

struct SongFile {
    std::string name;           // the path, or "built-in"
    std::vector<uint8_t> bytes; // the file's bytes; empty for the built-in image
    bool builtin = false;
    const uint8_t* image = nullptr;
    size_t size = 0;
    player::SongIndex index{};

    SongFile() = default;
    SongFile(const SongFile&) = delete; // the index points into bytes
    SongFile& operator=(const SongFile&) = delete;
};

// Fills `song`. A missing, unreadable or refused file prints one line
// "songtool: NAME: reason" on stderr and throws CLI::RuntimeError(exitBadFile).
void loadSongFile(const std::string& path, SongFile& song);

// A player opened on the song at `rate` (not yet playing). A refused image
// prints "songtool: NAME: image refused: reason" and throws
// CLI::RuntimeError(exitBadFile).
std::unique_ptr<player::SongPlayer> openPlayer(const SongFile& song, uint32_t rate);

} // namespace tools
