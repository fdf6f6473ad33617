// The sequencer turns the delta-coded lists of a song image into streams of
// MIDI-like messages, one step per tick on which something is due.
//
// A step jumps to the earliest due tick, applies at most one tempo record,
// writes the due messages of every channel (at most one program, controller
// and bend record per list, every due note) with running status, ends the
// stream with 0xFD and hands it to the sink. It knows nothing of samples or
// of who consumes the stream: the player turns the gap to nextEventTick into
// frames through tempoFactor, and wires the sink to the synthesizer.
//
// A tick whose messages would not fit in the 4096-byte eventBuffer is handed
// over as several streams, in order, each ended by 0xFD and each starting
// with a status byte, so that no message is lost and no byte is written past
// the buffer.
#pragma once

#include "player/SongImage.h"
#include "synth/Synth.h"

#include <cstddef>
#include <cstdint>

namespace player {

inline constexpr uint32_t NoEvent = 0xFFFFFFFF;
inline constexpr size_t eventBufferSize = 4096;

// Receives every finished stream: `size` bytes at `stream`, the last one
// endOfStream (the synthesizer's event stream format, synth/Synth.h).
// The bytes are only valid during the call.
using EventSink = void (*)(void* context, const uint8_t* stream, size_t size);

struct ListCursor {
    const uint8_t* readPos; // plane-0 byte of the next record
    uint32_t index;         // records delivered
    uint32_t nextTick;      // tick of the next record, while index < count
    uint8_t running[2];     // running bytes of value planes 3 and 4
};

struct Sequencer {
    const SongIndex* song = nullptr;
    uint32_t sampleRate = 0;

    uint32_t currentTick = 0;
    uint32_t nextEventTick = NoEvent;
    uint32_t tempoIndex = 0;
    uint32_t nextTempoTick = 0;
    // (sampleRate / 100) * microsPerBeat: samples per beat times 10000. In 64
    // bits: 32 would wrap for beats longer than about 9.7 s at 44,100 Hz.
    uint64_t tempoFactor = 0;
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t meterAux = 8;
    bool songEnded = false; // the last step found no record left

    ListCursor cursors[songChannelCount][channelListCount] = {};

    EventSink sink = nullptr;
    void* sinkContext = nullptr;

    uint32_t lastStatus = 0; // a value above 0xFF stands for "none"
    size_t writePos = 0;
    uint8_t eventBuffer[eventBufferSize] = {};

    void setSink(EventSink function, void* context) {
        sink = function;
        sinkContext = context;
    }

    // Back to tick 0 of `index` (which must outlive the sequencer's use of it).
    void resetSequencer(const SongIndex& index, uint32_t rate);

    // One step; the caller steps only while the song has not ended.
    void sequencerStep();

  private:
    void deliver(uint8_t status, const uint8_t* data, size_t count);
    void finishStream();
};

} // namespace player
