#include "tools/SongFile.h"

#include "player/BuiltinSong.h"
#include "tools/Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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
        song.image = builtinSongImage;
        song.size = builtinSongImageSize;
        if (!loadTrustedSongIndex(song.image, song.index, &error))
            refuse(song.name, "image refused: " + error);
        return;
    }

    song.name = path;
    std::error_code status;
    // Only regular files: a pipe or a device could block or never end.
    if (!std::filesystem::is_regular_file(path, status))
        refuse(path, status ? status.message() : "not a regular file");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) refuse(path, std::strerror(errno));
    char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        song.bytes.insert(song.bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) refuse(path, "read error");

    if (song.bytes.size() >= 4 && std::memcmp(song.bytes.data(), "MThd", 4) == 0)
        refuse(path, "this is a MIDI file, not a song image; make one with: songtool import " + path +
                         " --patches song/general -o song.img");
    song.image = song.bytes.data();
    song.size = song.bytes.size();
    if (!loadSongIndex(song.image, song.size, song.index, &error)) refuse(path, "image refused: " + error);
}
