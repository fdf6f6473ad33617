// songtool render [IMAGE] -o FILE: renders a song to a sound file offline,
// through the player exactly as the audio output's callback drives it. With
// the s16 format (the default) the samples pass the output's own conversion,
// so the file holds what the sound device would receive; f32 keeps the
// player's floats. Without a duration the render runs until the song has
// ended and the output has stayed below -90 dBFS for a second (at most 30 s
// after the end). --mute and --solo (channels 1 to 16, repeatable) silence
// channels by turning every note of theirs into a note-off in a copy of the
// image, so the timing and every other message stay exactly as they were.

#include "audio/AudioOutput.h"
#include "dsp/SeedSource.h"
#include "platform/Console.h"
#include "player/SongPlayer.h"
#include "tools/Commands.h"
#include "tools/PlayerRun.h"
#include "tools/Progress.h"
#include "tools/SongFile.h"
#include "tools/SongLength.h"
#include "tools/SoundFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tools {

using namespace dsp;
using namespace player;
using namespace audio;
using namespace platform;

namespace {

constexpr uint32_t chunkFrames = 1024; // a multiple of 8, like every request of the output
constexpr double maxDurationSeconds = 86400.0;

struct RenderOptions {
    std::string image;
    std::string output;
    std::optional<double> seconds;
    uint32_t rate = 44100;
    int64_t startMs = 0;
    std::optional<uint32_t> seed;
    std::string format = "s16";
    std::vector<int> mute; // channels as people number them, 1 to 16
    std::vector<int> solo;
};

[[noreturn]] void fail(int code, const std::string& message) {
    std::fprintf(stderr, "songtool: %s\n", message.c_str());
    throw CLI::RuntimeError(code);
}

// The channels (0..15) that --mute and --solo leave silent, as a bit mask.
uint32_t silencedChannels(const RenderOptions& options) {
    uint32_t silenced = 0;
    if (!options.solo.empty()) {
        silenced = 0xFFFF;
        for (int c : options.solo) silenced &= ~(1u << (c - 1));
    }
    for (int c : options.mute) silenced |= 1u << (c - 1);
    return silenced;
}

// Sets every velocity byte of the note lists of the silenced channels to 0:
// the running velocity then stays 0, so each note record ends its key.
void silenceNotes(std::vector<uint8_t>& copy, const uint8_t* image, const SongIndex& index,
                  uint32_t silenced) {
    for (int32_t c = 0; c < songChannelCount; ++c) {
        const EventList& notes = index.channels[c].lists[NoteList];
        if (!(silenced & (1u << c)) || index.channels[c].noteCount == 0) continue;
        const size_t velocityPlane = size_t(notes.start - image) + 4 * size_t(notes.count);
        std::fill_n(copy.begin() + long(velocityPlane), notes.count, uint8_t(0));
    }
}

// The index of the first NaN or infinity among count samples, or count.
size_t firstNonFinite(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) return i;
    return count;
}

// Removes the output file unless the render got through: a half-written
// file would pass for a finished one. Standard output is left alone.
struct PartialOutput {
    std::string path;
    bool armed = false;
    ~PartialOutput() {
        if (armed) std::remove(path.c_str());
    }
};

void runRender(const RenderOptions& options) {
    if (options.rate < 8000 || options.rate > 96000)
        fail(exitUsage, "rate " + std::to_string(options.rate) + " Hz is outside 8000 to 96000");
    if (options.seconds && (!(*options.seconds >= 0.0) || *options.seconds > maxDurationSeconds))
        fail(exitUsage, "duration must be between 0 and 86400 seconds");
    if (options.startMs < 0 || options.startMs > INT32_MAX)
        fail(exitUsage, "start time must be between 0 and 2147483647 ms");
    const auto sample =
        options.format == "f32" ? SoundFileWriter::Sample::Float32 : SoundFileWriter::Sample::Int16;
    checkOutputFolder(options.output);
    std::string error;
    if (!SoundFileWriter::accepts(options.output, sample, error))
        fail(exitUsage, options.output + ": " + error);

    SongFile song;
    loadSongFile(options.image, song);

    // A muted song plays from a copy of the image (checked like any file).
    std::vector<uint8_t> muted;
    if (const uint32_t silenced = silencedChannels(options)) {
        muted.assign(song.image, song.image + song.size);
        silenceNotes(muted, song.image, song.index, silenced);
    }

    if (options.seed) useFixedSeeds(*options.seed);
    std::unique_ptr<SongPlayer> player;
    if (!muted.empty()) {
        player = openSongPlayer(muted.data(), muted.size(), false, options.rate, error);
        if (!player) fail(exitBadFile, song.name + ": image refused: " + error);
    } else {
        player = openPlayer(song, options.rate);
    }
    player->play(static_cast<int32_t>(options.startMs));

    PartialOutput partial{options.output};
    SoundFileWriter writer; // closed before the partial output is removed
    if (!writer.open(options.output, options.rate, sample, error))
        fail(exitBadFile, options.output + ": " + error);
    // Only a file of our own making is removed, never a device such as /dev/full.
    std::error_code status;
    partial.armed = options.output != "-" && std::filesystem::is_regular_file(options.output, status);

    std::optional<uint64_t> fixedFrames;
    if (options.seconds) fixedFrames = static_cast<uint64_t>(std::llround(*options.seconds * options.rate));
    Progress progress(fixedFrames ? *fixedFrames : songLengthFrames(song.index, options.rate), options.rate);

    std::vector<float> floats(2 * chunkFrames);
    std::vector<uint8_t> bytes(4 * chunkFrames);
    uint64_t done = 0;
    renderSong(*player, options.rate, fixedFrames, floats.data(), chunkFrames,
               [&](const float* samples, uint32_t frames, bool) {
                   const size_t bad = firstNonFinite(samples, 2 * size_t(frames));
                   if (bad != 2 * size_t(frames)) {
                       progress.finish();
                       char at[32];
                       std::snprintf(at, sizeof at, "%.3f", double(done + bad / 2) / options.rate);
                       fail(exitBadFile,
                            song.name + ": the synthesizer produced a non-finite sample at " + at + " s");
                   }
                   bool ok;
                   if (sample == SoundFileWriter::Sample::Int16) {
                       AudioOutput::convertSamples(samples, 2 * frames, AudioOutput::defaultGain,
                                                   bytes.data());
                       ok = writer.writeInt16(bytes.data(), frames);
                   } else {
                       ok = writer.writeFloat(samples, frames);
                   }
                   if (!ok) fail(exitBadFile, options.output + ": write failed");
                   done += frames;
                   progress.update(done);
               });
    progress.finish();
    if (!writer.close()) fail(exitBadFile, options.output + ": write failed");
    partial.armed = false;
    player->close();
}

} // namespace

void addRenderCommand(CLI::App& app) {
    auto options = std::make_shared<RenderOptions>();
    CLI::App* command =
        app.add_subcommand("render", "Render a song to a sound file (.wav, .flac, .ogg; - for WAV "
                                     "on standard output).");
    command->add_option("image", options->image, "Song image file (default: the built-in song)");
    command->add_option("-o,--output", options->output, "Output file, or - for standard output")->required();
    command->add_option("-d,--duration", options->seconds,
                        "Seconds to render (default: until the song has ended and faded to silence)");
    command->add_option("-r,--rate", options->rate, "Sample rate in Hz, 8000 to 96000 (default 44100)");
    command->add_option("--start", options->startMs, "Start time in milliseconds (default 0)");
    command->add_option("--seed", options->seed, "Fixed LFO seed, for renders that repeat exactly");
    command
        ->add_option("--format", options->format, "Sample format: s16 (as the sound device gets it) or f32")
        ->check(CLI::IsMember({"s16", "f32"}));
    command->add_option("--mute", options->mute, "Silence channel N (1 to 16); repeatable")
        ->check(CLI::Range(1, 16))
        ->allow_extra_args(false);
    command->add_option("--solo", options->solo, "Play only channel N (1 to 16); repeatable")
        ->check(CLI::Range(1, 16))
        ->allow_extra_args(false);
    command->callback([options] { runRender(*options); });
}

} // namespace tools
