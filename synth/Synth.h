// The synthesizer's operations.
//
// The whole engine state lives in one caller-reserved SynthInstance (see
// SynthInstance.h); every operation takes it first. The engine allocates
// nothing, takes no lock and reports no errors: it trusts its inputs (patch
// bank, event streams, global parameters), so a caller that reads them from
// outside checks them first. Instances share nothing: each may run on its own
// thread at its own rate, but no two operations on one instance may overlap.
//
// Calling order: synthInit, then synthSetGlobals and synthSetSpeechTexts,
// then any mix of synthProcessEvents and synthRender. synthInit may be called
// again at any time to start over.
#pragma once

#include "synth/GlobalLayout.h"

#include <cstddef>
#include <cstdint>

struct SynthInstance;

// Highest rate whose block fits the instance's 280-frame buffers.
inline constexpr int32_t synthMaxSampleRate = 96468;

// Clears the instance and brings every unit to its starting state. The patch
// bank must stay in place, unchanged, while the instance is used: it is
// re-read at every block. A rate outside 1..synthMaxSampleRate is taken as
// the nearest of the two, so the blocks always fit their buffers and a block
// is never empty.
void synthInit(SynthInstance* s, const uint8_t* patchBank, int32_t sampleRate);

// Loads the globalbyte::count (22) global parameter bytes (reverb, global
// delay, master low and high cut, master compressor; see GlobalLayout.h).
// Until this runs the output is silent.
void synthSetGlobals(SynthInstance* s, const uint8_t* params22);

// Chooses the speech mode (speechExact or speechClear; other values count as
// speechExact). synthInit sets speechExact. Takes effect at the next block.
void synthSetSpeechClarity(SynthInstance* s, int32_t mode);

// Hands the speech synthesizer its table of texts (the first 64 entries are
// used; entries may be null). The texts must stay in place.
void synthSetSpeechTexts(SynthInstance* s, const char* const* textTable);

// Reads the patches from another bank from the next block on, for the voices
// that sound as well; nothing else changes. Like the bank given to synthInit,
// it stays in place while used and holds a patch for every program that a
// channel has selected or will select.
void synthSetPatchBank(SynthInstance* s, const uint8_t* patchBank);

// An event stream: channel messages with running status, ended by this byte
// (0xFF in a stream resets the synthesizer).
inline constexpr uint8_t endOfStream = 0xFD;

// Consumes one event stream up to its end byte endOfStream.
void synthProcessEvents(SynthInstance* s, const uint8_t* stream);

// Delivers `frames` stereo frames. With `right` null, `out` receives them
// interleaved (left, right); otherwise `out` gets the left and `right` the
// right samples. `add` 0 overwrites, anything else adds to the buffers.
void synthRender(SynthInstance* s, float* out, int32_t frames, float* right, int32_t add);

// 0: peak meters; any other value: mean-square meters. From the next block on.
void synthSetMeterMode(SynthInstance* s, int32_t mode);
void synthGetChannelLevels(const SynthInstance* s, int32_t channel, float* left, float* right);
void synthGetMasterLevels(const SynthInstance* s, float* left, float* right);

// Entries 0-15: voices assigned to each channel (held or released); entry 16: all of them.
void synthGetVoiceCounts(const SynthInstance* s, int32_t* counts17);
void synthGetPrograms(const SynthInstance* s, int32_t* programs16);

size_t synthInstanceSize();
int32_t synthBlockLength(const SynthInstance* s);
void* synthSpeechState(SynthInstance* s);
