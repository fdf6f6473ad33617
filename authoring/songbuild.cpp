// songbuild: compiles a song folder into a song image at build time. It is
// the build's own small host tool, linked only with the authoring code, so
// that the image can be made before the programs that embed it (songtool
// among them) are built. `songtool build` does the same for users.
#include "authoring/SongSource.h"

#include <cstdio>
#include <cstring>

using namespace authoring;

int main(int argc, char** argv) {
    const char* folder = nullptr;
    const char* image = nullptr;
    const char* midi = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
            image = argv[++i];
        else if (!std::strcmp(argv[i], "--midi") && i + 1 < argc)
            midi = argv[++i];
        else if (!folder && argv[i][0] != '-')
            folder = argv[i];
        else
            folder = nullptr, image = nullptr, i = argc;
    }
    if (!folder || !image) {
        std::fprintf(stderr, "usage: songbuild SONGDIR -o IMAGE [--midi FILE.mid]\n");
        return 2;
    }
    try {
        authoring::Warnings warnings;
        authoring::BuiltSong built = buildSongFolder(folder, warnings);
        for (const std::string& w : warnings.messages) std::fprintf(stderr, "warning: %s\n", w.c_str());
        authoring::writeBuiltSong(built, image, midi ? midi : "");
    } catch (const AuthoringError& e) {
        std::fprintf(stderr, "songbuild: %s\n", e.what());
        return 1;
    }
    return 0;
}
