// SongData: a song as plain lists of timed events with absolute ticks, the
// form in which the authoring tools build and check a song before the image
// writer delta-codes it into byte planes. Keeping absolute ticks here means
// every conversion (MIDI import, score compilation, rescaling) computes exact
// positions once and the deltas only at the very end, so nothing drifts.
#pragma once

#include "player/SongImageLayout.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace authoring {

// Raised by the authoring tools for bad input: the message names the file and
// the line or byte offset where it can.
struct AuthoringError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TempoRecord {
    uint32_t tick = 0;
    uint32_t microsPerBeat = 500000;
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t meterAux = 8;
};

struct NoteRecord {
    uint32_t tick = 0;
    uint8_t key = 0;
    uint8_t velocity = 0; // 0 ends the note
};

struct ValueRecord {
    uint32_t tick = 0;
    uint8_t value = 0;
};

struct BendRecord {
    uint32_t tick = 0;
    uint8_t first = 0;  // low seven bits
    uint8_t second = 0; // high seven bits
};

struct ChannelData {
    std::vector<NoteRecord> notes;
    std::vector<ValueRecord> programs;
    std::vector<BendRecord> bends;
    std::array<std::vector<ValueRecord>, player::controllerListCount> controllers; // controllers 1 to 7

    bool hasOtherEvents() const;
};

struct SongData {
    uint32_t ticksPerBeat = 128;
    std::vector<TempoRecord> tempos;
    std::array<ChannelData, player::songChannelCount> channels;
    std::vector<uint8_t> globals;
    std::vector<uint8_t> patchBank;
    std::vector<std::string> texts;

    // Tick of the last event of any list.
    uint32_t lengthTicks() const;
};

} // namespace authoring
