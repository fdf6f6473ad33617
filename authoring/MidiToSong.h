// MidiToSong: turns the events of a MIDI file into a SongData. All tracks are
// merged in time order (events on one tick keep their track and file order),
// every position is rescaled exactly from the file's division to the image's
// ticks per beat, and each message goes to the list that carries it: notes
// (note off as velocity 0), programs, pitch bends, controllers 1 to 7, and
// tempo and time-signature changes into one tempo list. Whatever the image
// cannot carry is reported once per kind through Warnings.
#pragma once

#include "authoring/MidiFile.h"
#include "authoring/SongData.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace authoring {

// What a conversion could not carry. Each kind is reported once, with a rank
// (lower is more important) and a count of its occurrences.
struct Warnings {
    std::vector<std::string> messages; // in the order first reported
    // Records message once per kind; later reports of the same kind count up.
    void once(const std::string& kind, const std::string& message, int rank = 50);
    // The messages sorted by rank (then first report), with "(N times)"
    // after those reported more than once.
    std::vector<std::string> report() const;

  private:
    struct Kind {
        size_t first; // index into messages
        int rank;
        size_t count;
    };
    std::map<std::string, Kind> kinds_;
};

// The slowest tempo whose samples-per-beat factor still fits 32 bits at
// 44,100 Hz (441 x microsPerBeat).
constexpr uint32_t slowestMicrosPerBeat = 9739155;

// Merges the tracks of file in time order and fills the tempo list of song
// (ticksPerBeat already set); every channel message goes to onMessage with
// its tick rescaled to the song's ticks per beat.
using ChannelMessageSink = std::function<void(const MidiEvent& event, uint32_t tick)>;
void walkMidi(const MidiFile& file, SongData& song, Warnings& warnings, const ChannelMessageSink& onMessage);

// Fills tempos and channel lists of song (ticksPerBeat already set); globals,
// patches and texts are left alone.
void songFromMidi(const MidiFile& file, SongData& song, Warnings& warnings);

// The player turns ticks into frames with a whole number of frames per step
// and carries the remainder only rarely, so a song whose tick is not a whole
// number of frames runs short by up to a frame per step (about 0.1% on a
// dense song: seconds over a long one). This picks the ticks per beat, from
// 96 to 960, that gives a whole number of frames per tick at `sampleRate`
// for the tempos the file plays longest (weighted by their length in the
// file), then the finest one that holds the file's positions exactly or, if
// none does, the finest one. A file without tempo events plays at 120 beats
// per minute.
uint32_t ticksPerBeatFor(const MidiFile& file, uint32_t sampleRate = 44100);

// Moves every position of song so that the player, with its whole frames per
// step, plays it at the frame nearest its true time. The player turns each
// gap between sequencer steps into frames by a division whose rest it all but
// drops, so at tempos that give no whole number of frames per tick a song
// runs ahead by up to a frame per step (seconds over a long, dense song).
// This follows the player's arithmetic step by step (at `sampleRate`) and
// gives each tick on which something happens the tick, after the previous
// one's, whose frame lies nearest that tick's time by the tempo list. Ticks
// stay in order and distinct, so what shared a step still does. Channels
// without notes are left alone (the player skips them).
void alignToPlayerFrames(SongData& song, uint32_t sampleRate = 44100);

// Rescales an absolute tick exactly, rounding to the nearest tick.
uint32_t rescaleTick(uint32_t tick, uint32_t fromDivision, uint32_t toDivision);

} // namespace authoring
