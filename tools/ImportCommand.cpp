// `songtool import FILE.mid --patches PATCHES -o IMAGE`: turns any Standard
// MIDI File into a song image, giving every channel a patch of the patch set
// (by General MIDI program family, the drum kit on channel 10). What the image
// cannot carry is reported once per kind.
#include "tools/Commands.h"
#include "tools/SongImageWriter.h"
#include "tools/SongSource.h"

#include <CLI/CLI.hpp>
#include <algorithm>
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
        ->check(CLI::Range(1, 429496));
    command->callback([options]() {
        try {
            Warnings warnings;
            MidiFile midi = readMidiFile(options->midi);
            ChannelPatchNames names;
            SongData song = importMidiSong(midi, options->patches, options->ticksPerBeat, warnings, &names);
            writeFileBytes(options->image, writeSongImage(song));
            for (int c = 0; c < 16; ++c)
                if (!names[size_t(c)].empty())
                    std::cout << "channel " << (c < 9 ? " " : "") << c + 1 << "  "
                              << std::count_if(song.channels[size_t(c)].notes.begin(),
                                               song.channels[size_t(c)].notes.end(),
                                               [](const NoteRecord& n) { return n.velocity > 0; })
                              << " notes, plays " << names[size_t(c)] << "\n";
            std::vector<std::string> report = warnings.report();
            if (!report.empty()) std::cerr << "warnings, most important first:\n";
            for (const std::string& w : report) std::cerr << "  " << w << "\n";
        } catch (const AuthoringError& e) {
            std::cerr << "songtool: " << e.what() << "\n";
            throw CLI::RuntimeError(exitBadFile);
        }
    });
}
