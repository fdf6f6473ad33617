/*
 * Turns a song folder into a checked image in memory, then derives from its index what playing
 * needs: the globals, a copy of the speech texts and the table of playable programs. Each step
 * reads what the one before it made, and a failed build or check returns null.
 */
#include "lv2/LoadedSong.h"

#include "authoring/SongFolderWatch.h"
#include "synth/PatchBank.h"

#include <cstring>

namespace lv2 {

using namespace synth;
using namespace player;
using namespace authoring;

// Compares contents, not addresses; a missing text differs from an empty one.
bool SongTexts::sameAs(const SongTexts& other) const {
    for (int32_t i = 0; i < player::speechTextCount; ++i) {
        const char* a = table.texts[i];
        const char* b = other.table.texts[i];
        if ((a == nullptr) != (b == nullptr)) return false;
        if (a && std::strcmp(a, b) != 0) return false;
    }
    return true;
}

std::array<bool, 128> playablePrograms(const uint8_t* bank, uint32_t bankSize) {
    std::array<bool, 128> playable{};
    for (uint32_t program = 0; program < 128; ++program) {
        // The bank starts with 32-bit offsets, one per program. With bankSize 10, program 2 would
        // need 12 bytes, so it and all later ones stay false.
        if (4 * uint64_t(program) + 4 > bankSize) break;
        const uint64_t start = player::readLe32(bank + 4 * program);
        // The header must fit before its fields are read; a later program may still be good.
        if (start + patchbyte::headerSize > bankSize) continue;
        const uint8_t* patch = bank + start;
        const uint64_t end =
            start + patchbyte::headerSize + patchbyte::modEntrySize * uint64_t(patch[patchbyte::modCount]);
        playable[program] = patch[patchbyte::polyphony] != 0 && end <= bankSize;
    }
    return playable;
}

std::unique_ptr<LoadedSong> loadSongFolder(const std::string& folder, std::string& error,
                                           std::vector<std::string>& warnings) {
    auto song = std::make_unique<LoadedSong>();
    song->folder = folder;
    if (!buildFolderImage(folder, song->image, warnings, error)) return nullptr;
    // The same checked walk as an image file from outside: what the engine
    // is given has passed it.
    if (!player::loadSongIndex(song->image.data(), song->image.size(), song->index, &error)) {
        error = folder + ": the built image is refused: " + error;
        return nullptr;
    }
    const SongIndex& index = song->index;
    // A shorter block leaves the remaining globals zero.
    std::memcpy(song->globals.data(), index.globalParams,
                index.globalsSize < globalbyte::count ? index.globalsSize : size_t(globalbyte::count));
    song->texts = std::make_unique<SongTexts>();
    for (int32_t i = 0; i < player::speechTextCount; ++i) {
        if (!index.speechTexts.texts[i]) continue;
        song->texts->strings[size_t(i)] = index.speechTexts.texts[i];
        // Taken after the assignment, which may move the characters.
        song->texts->table.texts[i] = song->texts->strings[size_t(i)].c_str();
    }
    song->playable = playablePrograms(index.patchBank, index.patchSize);
    return song;
}

} // namespace lv2
