// GeneralMidi: what `songtool import` makes of a General MIDI file.
//
// The song image carries seven controllers per channel and no pitch bend that
// the engine reads, so the import gives its seven controller lists fixed
// meanings, and wires every patch of the general set to them (wireForImport):
//
//   1 modulation wheel (controller 1), left to each patch
//   2 pitch bend, coarse: steps of 1/4 semitone around 64
//   3 pan (controller 10): the patch's own pan at 64
//   4 reverb send (controller 91): the patch's reverb send at 64
//   5 chorus amount (controller 93): the patch's chorus at 64, half of it at 0
//   6 pitch bend, fine: steps of 1/64 semitone around 64
//   7 loudness: volume (7) and expression (11) as (v/127)^2 (e/127)^2 x 127
//
// Bends are turned into semitones with the channel's bend range (RPN 0,
// 2 semitones until set). A program change zeroes lists 1 to 6 in the
// engine, so their values are sent again on the tick of every program
// change. The sustain pedal (64) holds note-offs until it rises; all notes
// off and reset all controllers act as the file says. Channel 10's keys are
// spread over free channels, one per drum patch of the set (splitDrums).
#pragma once

#include "authoring/MidiFile.h"
#include "authoring/MidiToSong.h"
#include "authoring/PatchFile.h"
#include "authoring/SongData.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace authoring {

enum ImportList : int {
    ListModWheel = 1,
    ListBendCoarse = 2,
    ListPan = 3,
    ListReverb = 4,
    ListChorus = 5,
    ListBendFine = 6,
    ListLoudness = 7,
};

constexpr int drumChannel = 9;    // MIDI channel 10
constexpr int speechChannel = 15; // MIDI channel 16 drives the speech synthesizer

// Values of the loudness list for volume and expression (0 to 127 each).
uint8_t loudnessValue(int volume, int expression);

// Values of the coarse and fine bend lists for a bend of `semitones` (the
// reach is -16 to +15.98 semitones; beyond it the bend is held at the end).
std::pair<uint8_t, uint8_t> bendValues(double semitones);

// Fills tempos and channel lists of song (ticksPerBeat already set) from a
// General MIDI file; the lists carry the meanings above.
void songFromGeneralMidi(const MidiFile& file, SongData& song, Warnings& warnings);

// The patch as the import plays it: its transpose, pan, volume, reverb and
// chorus bytes become bases, and entries for the lists above are added.
Patch wireForImport(const Patch& patch);

struct DrumPart {
    int channel;        // song channel (0..15) that plays it
    const Patch* patch; // the drum patch, or the set's whole kit
};

// Moves channel 10's notes to the drum patches of the set that claim their
// keys, each on a channel of its own: channel 10 itself, then channels
// without notes (never channel 16). The controller and program lists of
// channel 10 are copied to every part. Keys that no patch claims, and the
// parts that find no free channel, stay on channel 10 with the whole kit.
// A part whose patch gives its drum keys fixed notes (drum_notes) plays
// those notes in place of the file's keys.
// Returns the parts, the one on channel 10 first; empty when channel 10 has
// no notes.
std::vector<DrumPart> splitDrums(SongData& song, const PatchSet& set, Warnings& warnings);

} // namespace authoring
