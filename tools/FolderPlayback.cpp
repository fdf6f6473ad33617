#include "tools/FolderPlayback.h"

#include "audio/AudioOutput.h"
#include "player/SongPlayer.h"
#include "tools/Commands.h"

#include <cstdio>

namespace tools {

using namespace player;
using namespace audio;

bool FolderPlayback::build(std::vector<uint8_t>& image, std::string& error) {
    stamp_ =
        authoring::stampFolder(folder_); // before reading: a write during the build shows at the next poll
    std::vector<std::string> warnings;
    const bool built = authoring::buildFolderImage(folder_, image, warnings, error);
    for (const std::string& w : warnings) std::fprintf(stderr, "songtool: warning: %s\n", w.c_str());
    return built;
}

void FolderPlayback::open(const std::string& folder) {
    folder_ = folder;
    std::string error;
    if (!build(image_, error)) {
        std::fprintf(stderr, "songtool: %s\n", error.c_str());
        throw CLI::RuntimeError(exitBadFile);
    }
}

void FolderPlayback::poll(SongPlayer& player, uint32_t rate) {
    if (authoring::stampFolder(folder_) == stamp_) return;
    std::vector<uint8_t> image;
    std::string error;
    // The status line ends without a newline: messages start on their own.
    if (!build(image, error)) {
        std::fprintf(stderr, "\nsongtool: %s; the previous build plays on\n", error.c_str());
        return;
    }
    // What is rendered now is heard one ring later: the new build takes over
    // from there, so the song time stays the stream's time.
    const int64_t heard = static_cast<int32_t>(AudioOutput::position());
    const int64_t from = heard + AudioOutput::ringBytes;
    const int32_t ms = from > 0 ? static_cast<int32_t>(from * 1000 / (4 * int64_t(rate))) : 0;
    if (!player.openChecked(image.data(), image.size(), rate, &error)) {
        std::fprintf(stderr, "\nsongtool: %s: image refused: %s; the previous build plays on\n",
                     folder_.c_str(), error.c_str());
        player.openChecked(image_.data(), image_.size(), rate, nullptr);
    } else {
        image_.swap(image); // the player has let go of the old image
    }
    player.play(ms);
    std::printf("\nrebuilt %s; playing on from %d:%04.1f\n", folder_.c_str(), ms / 60000,
                (ms % 60000) / 1000.0);
    std::fflush(stdout);
}

} // namespace tools
