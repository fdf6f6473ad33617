// songtool play [IMAGE] [--device NAME]: plays a song through the audio
// output like the program does, showing on one refreshing line the position
// of what is heard and the peak meters of the master and every channel.
// Escape (or Ctrl+C) ends it.

#include "audio/AudioOutput.h"
#include "platform/Console.h"
#include "player/BuiltinSong.h"
#include "player/SongPlayer.h"
#include "synth/Synth.h"
#include "tools/Commands.h"
#include "tools/FolderPlayback.h"
#include "tools/SongFile.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr uint32_t sampleRate = 44100;
constexpr uint32_t refreshEveryPolls = 10; // 100 ms
constexpr uint32_t watchEveryPolls = 30;   // 300 ms

struct PlayOptions {
    std::string image;
    std::string device = "default";
    bool watch = false; // with a song folder: rebuild and play on after every change
};

// A level as one of nine bar heights over -48..0 dBFS.
const char* levelGlyph(float level) {
    static const char* const glyphs[] = {" ",      "\u2581", "\u2582", "\u2583", "\u2584",
                                         "\u2585", "\u2586", "\u2587", "\u2588"};
    if (!(level > 0.0f)) return glyphs[0];
    float db = 20.0f * std::log10(level);
    int step = static_cast<int>(std::lround((db + 48.0f) / 6.0f));
    if (step < 0) step = 0;
    if (step > 8) step = 8;
    return glyphs[step];
}

std::string decibels(float level) {
    char text[16];
    if (!(level > 1e-5f)) return "  -inf";
    std::snprintf(text, sizeof text, "%6.1f", 20.0f * std::log10(level));
    return text;
}

void showStatus(SongPlayer& player) {
    float masterLeft = 0.0f, masterRight = 0.0f;
    float channelPeak[16];
    // The meters change during every render: read them between two fills.
    AudioOutput::lock();
    synthGetMasterLevels(player.synth(), &masterLeft, &masterRight);
    for (int32_t c = 0; c < 16; ++c) {
        float left = 0.0f, right = 0.0f;
        synthGetChannelLevels(player.synth(), c, &left, &right);
        channelPeak[c] = std::fmax(left, right);
    }
    PlayState state = player.state;
    AudioOutput::unlock();

    int32_t bytes = static_cast<int32_t>(AudioOutput::position());
    double seconds = bytes > 0 ? double(bytes) / (4.0 * sampleRate) : 0.0;
    int minutes = static_cast<int>(seconds / 60.0);
    std::string line = "\r";
    char head[64];
    std::snprintf(head, sizeof head, "%2d:%04.1f %s  master L%s R%s dB  ", minutes, seconds - 60.0 * minutes,
                  state == PlayState::Ended ? "end " : "    ", decibels(masterLeft).c_str(),
                  decibels(masterRight).c_str());
    line += head;
    line += '[';
    for (int32_t c = 0; c < 16; ++c) line += levelGlyph(channelPeak[c]);
    line += "] ";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void runPlay(const PlayOptions& options) {
    SongFile song;
    FolderPlayback folder; // songtool play SONGDIR
    const bool fromFolder = isSongFolder(options.image);
    if (options.watch && !fromFolder) {
        std::fprintf(stderr, "songtool: --watch needs a song folder\n");
        throw CLI::RuntimeError(exitUsage);
    }
    if (fromFolder) {
        folder.open(options.image);
        song.name = options.image;
        song.image = folder.image();
        song.size = folder.size();
    } else {
        loadSongFile(options.image, song);
    }

    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    std::string error;
    bool opened = options.image.empty() ? player->open(builtinSongImage, sampleRate)
                                        : player->openChecked(song.image, song.size, sampleRate, &error);
    if (!opened) {
        std::fprintf(stderr, "songtool: %s: image refused: %s\n", song.name.c_str(), error.c_str());
        throw CLI::RuntimeError(exitBadFile);
    }

    consoleBeginKeys();
    if (!AudioOutput::open(playerRenderCallback, player.get(), consoleWindow(), options.device.c_str())) {
        consoleEndKeys();
        std::fprintf(stderr, "songtool: cannot open the audio device '%s'\n", options.device.c_str());
        throw CLI::RuntimeError(exitBadFile);
    }
    player->play(0);
    std::printf("playing %s on '%s' (Escape quits)\n", song.name.c_str(), options.device.c_str());
    for (uint32_t poll = 0; !consoleEscapePressed(); ++poll) {
        if (poll % refreshEveryPolls == 0) showStatus(*player);
        if (options.watch && poll % watchEveryPolls == 0) folder.poll(*player, sampleRate);
        sleepMilliseconds(10);
    }
    AudioOutput::close();
    player->close();
    consoleEndKeys();
    std::printf("\n");
}

} // namespace

void addPlayCommand(CLI::App& app) {
    auto options = std::make_shared<PlayOptions>();
    CLI::App* command =
        app.add_subcommand("play", "Play a song on the sound device until Escape, with meters.");
    command->add_option("image", options->image,
                        "Song image file or song folder (default: the built-in song)");
    command->add_option("--device", options->device, "default, null, or wav:FILE (records what is played)");
    command->add_flag("--watch", options->watch,
                      "With a song folder: rebuild when a file in it changes and play on from there");
    command->callback([options] { runPlay(*options); });
}
