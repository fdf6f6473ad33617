// The golden test's song builder, in a file of its own: the authoring
// headers and the player's image reader both name the image format's records.
#include "authoring/SongImageWriter.h"
#include "authoring/SongSource.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace authoring;

std::vector<uint8_t> buildGoldenImage(const std::string& folder, std::string& error) {
    try {
        Warnings warnings;
        return writeSongImage(buildSongFolder(folder, warnings).song);
    } catch (const AuthoringError& e) {
        error = e.what();
        return {};
    }
}
