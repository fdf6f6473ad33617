// `songtool build SONGDIR -o IMAGE`: compiles a song folder (song.toml, the
// music, the patches) into a song image, optionally also writing the music
// as a MIDI file that any sequencer opens.
#include "authoring/SongSource.h"
#include "tools/Commands.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

namespace tools {

using namespace authoring;

namespace {

struct BuildOptions {
    std::string folder;
    std::string image;
    std::string midi;
};

} // namespace

void addBuildCommand(CLI::App& app) {
    auto options = std::make_shared<BuildOptions>();
    CLI::App* command = app.add_subcommand("build", "Compile a song folder into a song image.");
    command->add_option("SONGDIR", options->folder, "Folder holding song.toml")->required();
    command->add_option("-o,--output", options->image, "Song image to write")->required();
    command->add_option("--midi", options->midi, "Also write the music as a MIDI file");
    command->callback([options]() {
        checkOutputFolder(options->image);
        if (!options->midi.empty()) checkOutputFolder(options->midi);
        try {
            Warnings warnings;
            BuiltSong built = buildSongFolder(options->folder, warnings);
            for (const std::string& w : warnings.messages) std::cerr << "warning: " << w << "\n";
            writeBuiltSong(built, options->image, options->midi);
        } catch (const AuthoringError& e) {
            std::cerr << "songtool: " << e.what() << "\n";
            throw CLI::RuntimeError(exitBadFile);
        }
    });
}

} // namespace tools
