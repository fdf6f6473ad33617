// `songtool import FILE.mid --patches PATCHES -o IMAGE`: turns any Standard
// MIDI File into a song image, giving every channel a patch of the patch set
// (by General MIDI program family, channel 10's keys spread over the drum
// patches). It prints which patches each channel plays, and what the image
// cannot carry once per kind, most important first. With --loudness it
// renders the song and sets the master compressor's threshold and output
// gain so that the integrated loudness lands near the target: the same as
// scaling the whole mix ahead of the limiter.
#include "authoring/FileBytes.h"
#include "authoring/SongImageWriter.h"
#include "authoring/SongSource.h"
#include "tools/Commands.h"
#ifdef SONG_HAVE_STATS
#include "tools/SongStats.h"
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

namespace tools {

using namespace authoring;

namespace {

struct ImportOptions {
    std::string midi;
    std::string patches;
    std::string image;
    std::optional<uint32_t> ticksPerBeat; // chosen from the file's tempos when not given
    std::optional<double> loudness;
};

// Global parameter bytes of the master compressor that --loudness sets.
constexpr size_t thresholdByte = 17;
constexpr size_t outputGainByte = 21;
constexpr double thresholdStepDb = 10.0 * 6.0205999 / 128.0; // 2^(10/128) per step
constexpr double outputGainStepDb = 6.0205999 / 16.0;        // 2^(1/16) per step

#ifdef SONG_HAVE_STATS
// Moves the threshold down and the output gain up by `db` (or the other way),
// which scales what reaches the limiter and leaves its ceiling in place.
void addInputGain(SongData& song, int baseThreshold, int baseGain, double db) {
    song.globals[thresholdByte] =
        uint8_t(std::clamp(baseThreshold - long(std::lround(db / thresholdStepDb)), 0L, 127L));
    song.globals[outputGainByte] =
        uint8_t(std::clamp(baseGain + long(std::lround(db / outputGainStepDb)), 0L, 127L));
}

double measure(const SongData& song) {
    std::vector<uint8_t> image = writeSongImage(song);
    SongStats stats;
    std::string error;
    if (!measureSong(image.data(), image.size(), false, 0.0, stats, &error))
        throw AuthoringError("the imported song cannot be measured: " + error);
    return stats.integratedLufs;
}

void setLoudness(SongData& song, double target) {
    const int baseThreshold = song.globals[thresholdByte], baseGain = song.globals[outputGainByte];
    const double before = measure(song);
    if (!std::isfinite(before)) {
        std::cerr << "loudness: the song is silent; left as it is\n";
        return;
    }
    // The limiter makes the loudness grow less than the gain: correct once.
    double gain = target - before;
    addInputGain(song, baseThreshold, baseGain, gain);
    double after = measure(song);
    if (std::isfinite(after) && std::fabs(after - target) > 0.3) {
        gain += target - after;
        addInputGain(song, baseThreshold, baseGain, gain);
        after = measure(song);
    }
    std::printf("loudness   %.1f LUFS, %+.1f dB ahead of the limiter: %.1f LUFS\n", before, gain, after);
}
#endif

} // namespace

void addImportCommand(CLI::App& app) {
    auto options = std::make_shared<ImportOptions>();
    CLI::App* command = app.add_subcommand("import", "Make a song image from a Standard MIDI File.");
    command->add_option("FILE", options->midi, "MIDI file (format 0 or 1)")->required();
    command->add_option("--patches", options->patches, "Patch file or folder (e.g. song/general)")
        ->required();
    command->add_option("-o,--output", options->image, "Song image to write")->required();
    command
        ->add_option("--ticks-per-beat", options->ticksPerBeat,
                     "Time resolution of the image (default: one that keeps the file's tempos exact)")
        ->check(CLI::Range(uint32_t(1), player::maxTicksPerBeat));
#ifdef SONG_HAVE_STATS
    command
        ->add_option("--loudness", options->loudness,
                     "Integrated loudness to aim at, in LUFS (e.g. -14); renders the song to measure it")
        ->check(CLI::Range(-40.0, -6.0));
#endif
    command->callback([options]() {
        checkOutputFolder(options->image);
        try {
            Warnings warnings;
            MidiFile midi = readMidiFile(options->midi);
            ChannelPatchNames names;
            const uint32_t ticksPerBeat =
                options->ticksPerBeat ? *options->ticksPerBeat : ticksPerBeatFor(midi);
            SongData song = importMidiSong(midi, options->patches, ticksPerBeat, warnings, &names);
            for (int c = 0; c < 16; ++c) {
                if (names[size_t(c)].empty()) continue;
                const auto& notes = song.channels[size_t(c)].notes;
                std::printf("channel %2d %6ld notes  %s\n", c + 1,
                            long(std::count_if(notes.begin(), notes.end(),
                                               [](const NoteRecord& n) { return n.velocity > 0; })),
                            names[size_t(c)].c_str());
            }
            std::vector<std::string> report = warnings.report();
            if (!report.empty()) std::cerr << "warnings, most important first:\n";
            for (const std::string& w : report) std::cerr << "  " << w << "\n";
#ifdef SONG_HAVE_STATS
            if (options->loudness) setLoudness(song, *options->loudness);
#endif
            writeFileBytes(options->image, writeSongImage(song));
        } catch (const AuthoringError& e) {
            std::cerr << "songtool: " << e.what() << "\n";
            throw CLI::RuntimeError(exitBadFile);
        }
    });
}

} // namespace tools
