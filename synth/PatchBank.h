// Reading patches out of the song's patch bank.
//
// A bank starts with a table of 32-bit little-endian offsets, one per program
// number, each pointing at that program's patch. A patch is 90 bytes of
// parameters (voice parameters 0-58, channel parameters 59-87, polyphony,
// modulation count N) followed by N three-byte modulation entries. The engine
// never copies a patch: it reads the bytes in place at every block and turns
// them into float parameter sets, adding each modulation entry's share of its
// source and limiting the sum to the parameter range after every entry.
//
// The layout of a patch (every byte's position and name, the modulation
// sources) is PatchLayout.h. The engine trusts the bank. A bank that comes from outside is checked once,
// when its song image is loaded, for every program the song can select.
#pragma once

#include "synth/PatchLayout.h"

#include <cstddef>
#include <cstdint>

namespace synth {

// Per channel: the selected program, then controllers 1 to 7 (controllers[k - 1]).
struct ChannelControls {
    uint8_t program;
    uint8_t controllers[7];
};

struct VoiceParams {
    float values[patchbyte::voiceParamCount];
};

struct ChannelParams {
    float values[patchbyte::channelParamCount];
};

struct ModEntry {
    uint8_t source;      // modsource: velocity, controllers 1-7, envelopes, LFOs, key
    uint8_t amount;      // scale (amount - 64) / 64
    uint8_t destination; // patch parameter index; patchbyte::polyphony and above act nowhere
};

// The values a modulation entry can read, gathered before a parameter set is built.
struct ModSources {
    float velocity;
    float controllers[7];
    float envelopes[2];
    float lfos[2];
    float key; // (key number - 48) * 2
};

// The patch of a program: the table entry read as a little-endian offset.
const uint8_t* patchForProgram(const uint8_t* bank, int32_t program);

inline int32_t patchPolyphony(const uint8_t* patch) {
    return patch[patchbyte::polyphony];
}

// Converts the patch bytes [first, first + count) into floats in `out` and
// applies every modulation entry whose destination lies in that range.
void buildParams(const uint8_t* patch, int32_t first, int32_t count, const ModSources& sources, float* out);

} // namespace synth
