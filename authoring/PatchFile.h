// PatchFile: the readable form of synthesizer patches. A patch is written in
// TOML with a named field for every parameter byte of the patch layout
// (osc1.mode = "pulse", filter1.cutoff = 80, channel.compressor.ratio = 90,
// ...), enumerations by name or by their raw number, and modulation entries
// as { source = "velocity", amount = 100, destination = "env1.gain" }. Fields
// left out take neutral defaults, so a patch file only says what makes its
// sound. Unknown names and values outside 0 to 127 are errors that point at
// the file, line and column.
#pragma once

#include "authoring/SongData.h"
#include "synth/PatchLayout.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace authoring {

struct ModEntryBytes {
    uint8_t source = 0;
    uint8_t amount = 64;
    uint8_t destination = 0;
};

struct Patch {
    std::string name;
    std::string origin;        // file the patch came from, for messages
    std::vector<int> programs; // program numbers this patch answers to
    bool drums = false;        // the general set's whole kit for MIDI channel 10
    std::vector<int> drumKeys; // keys of MIDI channel 10 that this drum patch plays on a channel of its own
    std::map<int, int>
        drumNotes; // drum key -> the key the patch plays for it (drum keys not listed play as they are)
    std::array<uint8_t, synth::patchbyte::paramCount> params{};
    std::vector<ModEntryBytes> mods;

    std::vector<uint8_t> bytes() const; // 90 + 3 x N bytes
};

struct PatchSet {
    std::vector<Patch> patches;
    const Patch* forProgram(int program) const; // null when none answers
    const Patch* drumKit() const;               // null when none is marked
    const Patch* forDrumKey(int key) const;     // the drum patch that claims key; null when none
};

// Default (neutral) value of every parameter byte.
std::array<uint8_t, synth::patchbyte::paramCount> defaultPatchParams();

// Name of parameter byte index (e.g. "osc2.color"), or "" if none.
std::string patchParamName(int index);

// Reads one TOML file (a single patch, or [[patch]] tables) or every *.toml
// file of a directory in name order.
PatchSet readPatchSet(const std::string& path);
// Refuses a set in which two patches claim the same program or drum key.
void checkPatchSet(const PatchSet& set);
// Parses TOML text; origin names it in messages.
PatchSet parsePatchText(const std::string& text, const std::string& origin);

// Builds a bank whose program p plays table[p]. Identical patches are stored
// once and shared by the table entries that select them.
std::vector<uint8_t> buildPatchBank(const std::vector<const Patch*>& table);

} // namespace authoring
