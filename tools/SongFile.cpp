/*
 * Turns a command's path argument into an indexed song image, and that into a player. loadSongFile
 * picks one of two sources and fills the caller's SongFile; openPlayer needs that filled struct,
 * since it passes image, size and builtin on. Failures go through refuse, which prints and throws,
 * so callers have no result to check.
 */
#include "tools/SongFile.h"

#include "authoring/InputFile.h"
#include "player/BuiltinSong.h"
#include "tools/Commands.h"
#include "tools/PlayerRun.h"

#include <cstdio>
#include <cstring>

namespace tools {

using namespace player;
using namespace authoring;

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "songtool: %s: %s\n", name.c_str(), reason.c_str());
    throw CLI::RuntimeError(exitBadFile);
}

} // namespace

void loadSongFile(const std::string& path, SongFile& song) {
    std::string error;
    if (path.empty()) {
        song.name = "built-in";
        song.builtin = true;
        song.image = builtinSongImage;
        song.size = builtinSongImageSize;
        if (!loadTrustedSongIndex(song.image, song.index, &error))
            refuse(song.name, "image refused: " + error);
        return;
    }

    song.name = path;
    if (!readInputFile(path, song.bytes, error)) refuse(path, error);

    // The size test comes first so that memcmp never reads past the end of a file shorter than
    // four bytes.
    if (song.bytes.size() >= 4 && std::memcmp(song.bytes.data(), "MThd", 4) == 0)
        refuse(path, "this is a MIDI file, not a song image; make one with: songtool import " + path +
                         " --patches song/general -o song.img");
    // image points into song.bytes, so bytes must not be resized or reassigned while image or
    // index is in use.
    song.image = song.bytes.data();
    song.size = song.bytes.size();
    if (!loadSongIndex(song.image, song.size, song.index, &error)) refuse(path, "image refused: " + error);
}

std::unique_ptr<SongPlayer> openPlayer(const SongFile& song, uint32_t rate) {
    std::string error;
    std::unique_ptr<SongPlayer> player = openSongPlayer(song.image, song.size, song.builtin, rate, error);
    if (!player) refuse(song.name, "image refused: " + error);
    return player;
}

} // namespace tools
