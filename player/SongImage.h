// Reader of the song image: one contiguous little-endian block that holds the
// timeline (tempo list and up to 16 channels of delta-coded lists) followed by
// the global parameter block, the patch bank and the speech texts.
//
// Nothing is copied: walking the image records in a SongIndex where each list
// and block begins and how many records it holds, and everything downstream
// (sequencer, synthesizer) reads the image in place. The image must therefore
// outlive every user of its index.
//
// There is one walk with two strengths. The trusted form is for the image
// built into the program: it tests only the block size limits. The checked
// form is for images that come from outside: before anything is read it
// compares every count, size and offset with the bytes that remain, and
// afterwards it makes sure that the lists produce only data bytes (0..127),
// that every tick fits in 32 bits and that every program the song can select
// has a whole patch in the bank. A refused image yields one line naming the
// field and its byte offset.
#pragma once

#include "player/SongImageLayout.h"
#include "synth/GlobalLayout.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace player {

// Name used in messages and by the tool.
const char* channelListName(int32_t list);

struct SpeechTextTable {
    const char* texts[speechTextCount];
};

struct EventList {
    const uint8_t* start; // plane 0 of record 0
    uint32_t count;
};

struct ChannelIndex {
    uint32_t noteCount;
    EventList lists[channelListCount]; // only recorded when noteCount is not 0
};

struct SongIndex {
    uint32_t ticksPerBeat;
    uint32_t tickDivisor; // ticksPerBeat * 10000
    uint32_t lengthTicks;
    EventList tempoList;
    ChannelIndex channels[songChannelCount];
    const uint8_t* globalParams;
    uint32_t globalsSize;
    const uint8_t* patchBank;
    uint32_t patchSize;
    const uint8_t* speechContent; // null when the texts fell back to " "
    uint32_t speechSize;
    uint32_t textCount; // texts taken from the image (0 on fallback)
    SpeechTextTable speechTexts;
};

// The song's speech mode: the global byte speechClarityByte when the block
// holds it, speechExact otherwise.
inline int32_t speechClarity(const SongIndex& index) {
    return index.globalsSize > uint32_t(synth::speechClarityByte)
               ? index.globalParams[synth::speechClarityByte]
               : synth::speechExact;
}

// Checked form, for images from outside. On refusal returns false, leaves the
// index untouched and, if error is not null, stores one line naming the field
// and its byte offset.
bool loadSongIndex(const uint8_t* image, size_t size, SongIndex& index, std::string* error);

// Trusted form, for the built-in image: the same walk without the bounds
// checks. Refuses only what the format itself refuses (oversized blocks, more
// texts than the table holds).
bool loadTrustedSongIndex(const uint8_t* image, SongIndex& index, std::string* error = nullptr);

inline uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 24-bit delta of the record whose plane-0 byte is at p, in a list of count records.
inline uint32_t recordDelta(const uint8_t* p, uint32_t count) {
    return uint32_t(p[0]) | uint32_t(p[count]) << 8 | uint32_t(p[2 * size_t(count)]) << 16;
}

// Byte of plane `plane` of the record whose plane-0 byte is at p.
inline uint8_t recordPlane(const uint8_t* p, uint32_t count, uint32_t plane) {
    return p[plane * size_t(count)];
}

struct TempoRecord {
    uint32_t delta;
    uint32_t microsPerBeat;
    uint8_t numerator;
    uint8_t denominator;
    uint8_t meterAux;
};

// Record i of the tempo list; its tempo value is one unsplit 32-bit field.
inline TempoRecord tempoRecord(const EventList& tempo, uint32_t i) {
    const uint8_t* base = tempo.start;
    const size_t n = tempo.count;
    return TempoRecord{recordDelta(base + i, tempo.count), readLe32(base + 3 * n + 4 * size_t(i)),
                       base[7 * n + i], base[8 * n + i], base[9 * n + i]};
}

} // namespace player
