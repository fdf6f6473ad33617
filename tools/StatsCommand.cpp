// `songtool stats [IMAGE]`: renders the song offline and prints integrated
// loudness, loudness range, the longest quiet stretch, peak, clipped samples
// and duration. With --check it fails (exit 1) when the loudness lies outside
// -16 to -12 LUFS or any sample reaches the output's clip level, the bounds
// the built-in song keeps.
#include "player/BuiltinSong.h"
#include "tools/Commands.h"
#include "tools/Progress.h"
#include "tools/SongFile.h"
#include "tools/SongLength.h"
#include "tools/SongStats.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace tools {

using namespace player;

namespace {

// Filled while the command line is parsed, then read by runStats. durationGiven tells an explicit
// 0, which is refused, from no duration at all, which also leaves seconds at 0 but measures the
// whole song.
struct StatsOptions {
    std::string image;
    double seconds = 0.0;
    bool durationGiven = false;
    bool check = false;
};

void runStats(const StatsOptions& options) {
    SongFile song;
    loadSongFile(options.image, song);
    SongStats stats;
    std::string error;
    // The negated comparison also catches NaN, for which seconds >= 0.0 is false, before it can
    // reach llround.
    if (!(options.seconds >= 0.0) || (options.seconds == 0.0 && options.durationGiven)) {
        std::fprintf(stderr, "songtool: the duration must be more than 0 seconds\n");
        throw CLI::RuntimeError(exitUsage);
    }
    // The expected total in frames: 10 seconds gives 441000. Without a duration it is the length
    // up to the last event, and as rendering goes on through the fade, the frames reported can
    // pass this total.
    Progress progress(options.seconds > 0.0 ? uint64_t(std::llround(options.seconds * 44100))
                                            : songLengthFrames(song.index, 44100),
                      44100);
    // An empty image option selects the built-in song in loadSongFile, so the same test decides
    // here whether the image counts as trusted.
    const bool measured = measureSong(song.image, song.size, options.image.empty(), options.seconds, stats,
                                      &error, [&](uint64_t frames) { progress.update(frames); });
    progress.finish();
    if (!measured) {
        std::fprintf(stderr, "songtool: %s: %s\n", song.name.c_str(), error.c_str());
        throw CLI::RuntimeError(exitBadFile);
    }
    std::printf("song       %s\n", song.name.c_str());
    std::printf("duration   %.1f s (last event at %.1f s)\n", stats.seconds, stats.songSeconds);
    std::printf("loudness   %.1f LUFS integrated\n", stats.integratedLufs);
    std::printf("range      %.1f LU\n", stats.loudnessRange);
    std::printf("quiet      %.1f s at most below -50 dBFS before the end\n", stats.longestQuiet);
    // The floor of 1e-10 keeps a zero peak out of log10: silence prints as -200.00 dBFS, a peak of
    // 0.5 as -6.02.
    std::printf("peak       %.2f dBFS (%d of 32767)\n", 20.0 * std::log10(std::fmax(stats.peak, 1e-10f)),
                stats.peak16);
    std::printf("clipped    %llu samples\n", static_cast<unsigned long long>(stats.clippedSamples));
    // This fails the command with or without --check, but only after the figures have been
    // printed.
    if (stats.nonFiniteSamples > 0) {
        std::fprintf(stderr, "songtool: %s: %llu non-finite samples (NaN or infinity)\n", song.name.c_str(),
                     static_cast<unsigned long long>(stats.nonFiniteSamples));
        throw CLI::RuntimeError(exitBadFile);
    }
    if (!options.check) return;
    // Both bounds are inclusive, so exactly -16 passes, while the minus infinity of a silent song
    // fails. If clipping is found as well, only the loudness is named.
    bool loudnessOk = stats.integratedLufs >= songLoudnessLow && stats.integratedLufs <= songLoudnessHigh;
    if (!loudnessOk || stats.clippedSamples > 0) {
        std::fprintf(stderr, "songtool: %s: %s\n", song.name.c_str(),
                     !loudnessOk ? "loudness outside -16 to -12 LUFS" : "samples at the clip level");
        throw CLI::RuntimeError(exitBadFile);
    }
}

} // namespace

void addStatsCommand(CLI::App& app) {
    // The options must outlive this function, because the parser writes into them and the callback
    // reads them later, during app.parse. The lambdas' copies of the shared_ptr keep them alive.
    auto options = std::make_shared<StatsOptions>();
    CLI::App* command = app.add_subcommand(
        "stats",
        "Render a song offline and print its loudness (EBU R128), peak, clipped samples and duration.");
    command->add_option("image", options->image, "Song image file (default: the built-in song)");
    // A function option is used so that durationGiven is recorded along with the value. The range
    // check lets 0 through, and runStats then refuses it.
    command
        ->add_option_function<double>(
            "-d,--duration",
            [options](double seconds) {
                options->seconds = seconds;
                options->durationGiven = true;
            },
            "Seconds to measure, more than 0 (default: the whole song)")
        ->check(CLI::Range(0.0, 86400.0));
    command->add_flag("--check", options->check,
                      "Fail unless the loudness is -16 to -12 LUFS and no sample reaches the clip level");
    command->callback([options] { runStats(*options); });
}

} // namespace tools
