// SongSource: puts a song together from its readable sources. A song folder
// holds song.toml (ticks per beat, the music file, the patch folder, the
// global parameters by name, the speech texts), the music as a score or a
// MIDI file, and the patches. The same steps serve `songtool import`, which
// takes any MIDI file and gives each of its channels a patch of a general
// set, chosen by the General MIDI program families, with the drum kit on
// channel 10.
#pragma once

#include "authoring/MidiFile.h"
#include "authoring/MidiToSong.h"
#include "authoring/PatchFile.h"
#include "authoring/SongData.h"

#include <array>
#include <string>
#include <vector>

namespace authoring {

struct SongSettings {
    std::vector<uint8_t> globals; // the 22 global parameter bytes, and the speech mode when it is not exact
    std::vector<std::string> texts;
};

struct BuiltSong {
    SongData song;
    MidiFile midi; // the music as a MIDI file, for export
};

// The global parameters when nothing names them.
std::vector<uint8_t> defaultGlobals();

// Reads [globals] by name and texts from a song.toml or globals.toml table.
SongSettings parseSongSettings(const std::string& text, const std::string& origin);

// Authoring traps of the singing channel (16), reported as warnings:
// - a note that sings nothing: the note-on releases the speech's pause before
//   the "!" at the start of the selected text is read (a note at the tick of
//   the selection, tick 0 included, or the first note after a selection made
//   while the speech waits at a pause), so the "!" then waits for the next note;
// - a text whose notes do not fill its "!" pauses a whole number of times, so
//   that its words drift off the melody.
// A text is selected with controller 4 (values below 63); text 0 from tick 0.
void checkSpeechCues(const SongData& song, Warnings& warnings);

// Builds the song of a song folder. Throws AuthoringError.
BuiltSong buildSongFolder(const std::string& folder, Warnings& warnings);

// Writes a built song's image and, unless midiPath is empty, its music as a
// MIDI file. Throws AuthoringError.
void writeBuiltSong(const BuiltSong& built, const std::string& imagePath, const std::string& midiPath);

// Builds an image's song from any MIDI file and a patch set (a file or a
// folder; a folder may hold globals.toml with [globals] and texts).
// names, if given, receives the names of the patches that each channel
// plays, separated by commas.
using ChannelPatchNames = std::array<std::string, 16>;
SongData importMidiSong(const MidiFile& midi, const std::string& patchPath, uint32_t ticksPerBeat,
                        Warnings& warnings, ChannelPatchNames* names = nullptr);

} // namespace authoring
