// SongSource: puts a song together from its readable sources. A song folder
// holds song.toml (ticks per beat, the music file, the patch folder, the
// global parameters by name, the speech texts), the music as a score or a
// MIDI file, and the patches. The same steps serve `songtool import`, which
// takes any MIDI file and gives each of its channels a patch of a general
// set, chosen by the General MIDI program families, with the drum kit on
// channel 10.
#pragma once

#include "tools/MidiFile.h"
#include "tools/MidiToSong.h"
#include "tools/PatchFile.h"
#include "tools/SongData.h"

#include <array>
#include <string>
#include <vector>

struct SongSettings {
    std::vector<uint8_t> globals; // the 22 global parameter bytes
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

// Builds the song of a song folder. Throws AuthoringError.
BuiltSong buildSongFolder(const std::string& folder, Warnings& warnings);

// Builds an image's song from any MIDI file and a patch set (a file or a
// folder; a folder may hold globals.toml with [globals] and texts).
// names, if given, receives the names of the patches that each channel
// plays, separated by commas.
using ChannelPatchNames = std::array<std::string, 16>;
SongData importMidiSong(const MidiFile& midi, const std::string& patchPath, uint32_t ticksPerBeat,
                        Warnings& warnings, ChannelPatchNames* names = nullptr);
