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

using namespace audio;
using namespace platform;

namespace {

constexpr uint32_t sampleRate = 44100;
constexpr uint32_t timeUnitsPerSecond = 1000; // play and stop times in milliseconds
// The longest wait for Escape before looking again; a key or an interrupt
// ends the wait at once (on Windows, which polls the key, every 10 ms).
constexpr uint32_t keyWaitMs = 1000;

player::SongPlayer songPlayer;

} // namespace

int main() {
    // Watching the keys starts first, so that an interrupt during start-up
    // also ends in the orderly shutdown below.
    platform::consoleBeginKeys();

    songPlayer.timeUnitsPerSecond = timeUnitsPerSecond;
    songPlayer.shareLock(AudioOutput::lock, AudioOutput::unlock);
    songPlayer.open(player::builtinSongImage, sampleRate);

    AudioOutput::open(player::playerRenderCallback, &songPlayer, platform::consoleWindow());
    songPlayer.play(0);

    platform::consolePrint("\n\npress ESC to quit\n");
    while (!platform::consoleEscapePressed()) platform::consoleWaitForKeys(keyWaitMs);

    AudioOutput::close();
    songPlayer.close();
    platform::consoleEndKeys();
    return 0;
}
