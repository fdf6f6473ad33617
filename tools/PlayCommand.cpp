// songtool play [IMAGE] [--device NAME]: plays a song through the audio
// output like the program does, showing on one refreshing line the position
// of what is heard and the peak meters of the master and every channel.
// Escape (or Ctrl+C) ends it.

#include "audio/AudioOutput.h"
#include "platform/Console.h"
#include "player/SongPlayer.h"
#include "synth/Synth.h"
#include "tools/Commands.h"
#include "tools/FolderPlayback.h"
#include "tools/SongFile.h"
#include "tools/SongLength.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace tools {

using namespace synth;
using namespace player;
using namespace audio;
using namespace platform;

namespace {

constexpr uint32_t sampleRate = 44100;
constexpr auto refreshPeriod = std::chrono::milliseconds(100);
constexpr auto logRefreshPeriod = std::chrono::seconds(5); // without a terminal
constexpr auto watchPeriod = std::chrono::milliseconds(300);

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

// One status line: position and length, the master meters, the 16 channel
// meters. On a terminal it overwrites itself; otherwise each is a line.
void showStatus(SongPlayer& player, double lengthSeconds, bool terminal) {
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
    std::string line = terminal ? "\r" : "";
    char head[128];
    std::snprintf(head, sizeof head, "%s / %s %s  master L%s R%s dB  channels 1-16 ",
                  clockText(seconds).c_str(), clockText(lengthSeconds).c_str(),
                  state == PlayState::Ended ? "(end)" : "     ", decibels(masterLeft).c_str(),
                  decibels(masterRight).c_str());
    line += head;
    line += '[';
    for (int32_t c = 0; c < 16; ++c) line += levelGlyph(channelPeak[c]);
    line += terminal ? "] " : "]\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void runPlay(const PlayOptions& options) {
    SongFile song;
    FolderPlayback folder; // songtool play SONGDIR
    const bool fromFolder = authoring::isSongFolder(options.image);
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

    std::unique_ptr<SongPlayer> player = openPlayer(song, sampleRate);

    player->shareLock(AudioOutput::lock, AudioOutput::unlock);
    consoleBeginKeys();
    if (!AudioOutput::open(playerRenderCallback, player.get(), consoleWindow(), options.device.c_str())) {
        consoleEndKeys();
        std::fprintf(stderr, "songtool: cannot open the audio device '%s'\n", options.device.c_str());
        throw CLI::RuntimeError(exitBadFile);
    }
    player->play(0);
    const double length = double(songLengthFrames(player->index, sampleRate)) / sampleRate;
    const bool terminal = consoleOutputIsTerminal();
    std::printf("playing %s (%s) on '%s' (Escape quits)\n", song.name.c_str(), clockText(length).c_str(),
                options.device.c_str());
    std::fflush(stdout);
    // Without a terminal a line every 5 s is enough for a log. Between two
    // jobs the loop sleeps until a key may have come.
    using Clock = std::chrono::steady_clock;
    const Clock::duration every =
        terminal ? Clock::duration(refreshPeriod) : Clock::duration(logRefreshPeriod);
    Clock::time_point nextStatus = Clock::now();
    Clock::time_point nextWatch = nextStatus;
    while (!consoleEscapePressed()) {
        Clock::time_point now = Clock::now();
        if (now >= nextStatus) {
            showStatus(*player, length, terminal);
            nextStatus = now + every;
        }
        if (options.watch && now >= nextWatch) {
            folder.poll(*player, sampleRate);
            nextWatch = now + watchPeriod;
        }
        Clock::time_point due = options.watch ? std::min(nextStatus, nextWatch) : nextStatus;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
        consoleWaitForKeys(wait > 0 ? static_cast<uint32_t>(wait) : 0);
    }
    AudioOutput::close();
    player->close();
    consoleEndKeys();
    if (terminal) std::printf("\n");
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

} // namespace tools
