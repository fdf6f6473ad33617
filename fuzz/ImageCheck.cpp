/*
 * Runs the checked load into a throwaway index, keeping only the verdict and error text.
 */
#include "fuzz/ImageCheck.h"

#include "player/SongImage.h"

namespace fuzz {

using namespace player;

bool imageAccepted(const std::vector<uint8_t>& image, std::string& error) {
    SongIndex index{};
    return loadSongIndex(image.data(), image.size(), index, &error);
}

} // namespace fuzz
