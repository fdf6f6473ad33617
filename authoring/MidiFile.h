// MidiFile: reads and writes Standard MIDI Files (format 0 and 1) as tracks of
// events with absolute ticks. Reading checks every length against the bytes
// that are really there, so a truncated or corrupt file ends in an
// AuthoringError that names the file and the byte offset, never in a read
// past the end. Writing produces format 1 with running status left out, which
// every sequencer opens.
#pragma once

#include "authoring/SongData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace authoring {

struct MidiEvent {
    uint32_t tick = 0;            // absolute, in the file's ticks
    uint8_t status = 0;           // 0x80-0xEF channel message, 0xF0/0xF7 system exclusive, 0xFF meta
    uint8_t data1 = 0;            // channel messages: first data byte; meta events: the type
    uint8_t data2 = 0;            // channel messages with two data bytes
    std::vector<uint8_t> payload; // meta and system exclusive data
};

struct MidiTrack {
    std::vector<MidiEvent> events; // in file order, ticks never decreasing
};

struct MidiFile {
    uint16_t format = 1;
    uint16_t division = 480; // ticks per quarter note
    std::vector<MidiTrack> tracks;
};

// Parses the bytes of a file; name is used in error messages.
MidiFile parseMidiFile(const std::vector<uint8_t>& bytes, const std::string& name);
MidiFile readMidiFile(const std::string& path);
std::vector<uint8_t> serializeMidiFile(const MidiFile& file);

} // namespace authoring
