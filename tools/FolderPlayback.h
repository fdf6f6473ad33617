// `songtool play SONGDIR [--watch]`: a song folder compiled in memory, and,
// while it plays, rebuilt whenever one of its files changes. A good build
// restarts the player where the listener is (the part already in the sound
// device's ring still plays from the previous build); a build error is
// printed and the previous build plays on.
#pragma once

#include "authoring/SongFolderWatch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace player {
struct SongPlayer;
}

namespace tools {

class FolderPlayback {
  public:
    // Builds the folder. On an error prints it and throws CLI::RuntimeError
    // with the bad-file exit code.
    void open(const std::string& folder);

    const uint8_t* image() const { return image_.data(); }
    size_t size() const { return image_.size(); }

    // Looks at the folder's files; after a change rebuilds and restarts
    // `player` (open, playing from the audio output at `rate`).
    void poll(player::SongPlayer& player, uint32_t rate);

  private:
    bool build(std::vector<uint8_t>& image, std::string& error);

    std::string folder_;
    authoring::FolderStamp stamp_;
    std::vector<uint8_t> image_;
};

} // namespace tools
