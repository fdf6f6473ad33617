// `songtool import FILE.mid --patches PATCHES -o IMAGE`: turns any Standard
// MIDI File into a song image, giving every channel a patch of the patch set
// (by General MIDI program family, the drum kit on channel 10). What the image
// cannot carry is reported once per kind.
#include "authoring/FileBytes.h"
#include "authoring/SongImageWriter.h"
#include "authoring/SongSource.h"
#include "tools/Commands.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

namespace {

struct ImportOptions {
    std::string midi;
    std::string patches;
    std::string image;
    uint32_t ticksPerBeat = 128;
};

} // namespace

void addImportCommand(CLI::App& app) {
    auto options = std::make_shared<ImportOptions>();
    CLI::App* command = app.add_subcommand("import", "make a song image from a Standard MIDI File");
    command->add_option("FILE", options->midi, "MIDI file (format 0 or 1)")->required();
    command->add_option("--patches", options->patches, "patch file or folder (e.g. song/general)")
        ->required();
    command->add_option("-o,--output", options->image, "song image to write")->required();
    command->add_option("--ticks-per-beat", options->ticksPerBeat, "time resolution of the image")
        ->check(CLI::Range(uint32_t(1), maxTicksPerBeat));
    command->callback([options]() {
        try {
            Warnings warnings;
            MidiFile midi = readMidiFile(options->midi);
            SongData song = importMidiSong(midi, options->patches, options->ticksPerBeat, warnings);
            for (const std::string& w : warnings.messages) std::cerr << "warning: " << w << "\n";
            writeFileBytes(options->image, writeSongImage(song));
        } catch (const AuthoringError& e) {
            std::cerr << "songtool: " << e.what() << "\n";
            throw CLI::RuntimeError(exitBadFile);
        }
    });
}
