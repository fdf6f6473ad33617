// songplayer: plays the built-in song until Escape.
//
// The whole user interface: no command line, no files, one prompt. The
// player and the output are static (the player holds the synthesizer's 3 MiB
// work area). Nothing is reported: a song that will not open, or a sound
// device that will not start, just means silence until Escape. Shutdown
// closes the output first, so that its thread has ended before the player it
// renders from goes away.
#include "audio/AudioOutput.h"
#include "platform/Console.h"
#include "player/BuiltinSong.h"
#include "player/SongPlayer.h"

namespace {

constexpr uint32_t sampleRate = 44100;
constexpr uint32_t timeUnitsPerSecond = 1000; // play and stop times in milliseconds
constexpr uint32_t pollPeriodMs = 10;

SongPlayer player;

} // namespace

int main() {
    // Watching the keys starts first, so that an interrupt during start-up
    // also ends in the orderly shutdown below.
    consoleBeginKeys();

    player.timeUnitsPerSecond = timeUnitsPerSecond;
    player.shareLock(AudioOutput::lock, AudioOutput::unlock);
    player.open(builtinSongImage, sampleRate);

    AudioOutput::open(playerRenderCallback, &player, consoleWindow());
    player.play(0);

    consolePrint("\n\npress ESC to quit\n");
    while (!consoleEscapePressed()) sleepMilliseconds(pollPeriodMs);

    AudioOutput::close();
    player.close();
    consoleEndKeys();
    return 0;
}
