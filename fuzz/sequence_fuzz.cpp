// The event path of an accepted image without the synthesizer: the
// sequencer steps it to the end as the player does, turning every gap into
// frames. Every record of every list must come out exactly once, ticks never
// go back, each stream is well formed (status and data bytes, ended by the
// end byte, within the buffer) and the song ends within one step per record.
//
// Input: the image harnesses' format (byte 0, bits 0-2: the rate; the rest:
// the image).
#include "player/Sequencer.h"
#include "player/SongPlayer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace player;

namespace {

constexpr uint32_t rates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

[[noreturn]] void finding(const char* what, uint64_t a, uint64_t b) {
    std::fprintf(stderr, "sequence_fuzz: %s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
                 static_cast<unsigned long long>(b));
    std::abort();
}

// Messages seen, by kind (the status byte's high nibble 0x8..0xF) and channel.
struct Tally {
    uint64_t messages[8][16];
};

void countStream(void* context, const uint8_t* stream, size_t size) {
    auto* tally = static_cast<Tally*>(context);
    if (size == 0 || size > eventBufferSize) finding("stream size outside the buffer", size, eventBufferSize);
    if (stream[size - 1] != synth::endOfStream)
        finding("stream not ended by the end byte", stream[size - 1], size);
    uint32_t status = 0;
    size_t dataWanted = 0, dataHad = 0;
    for (size_t i = 0; i + 1 < size; ++i) {
        const uint8_t byte = stream[i];
        if (byte >= 0x80) {
            if (dataHad % (dataWanted ? dataWanted : 1) != 0 || (status != 0 && dataHad == 0))
                finding("message cut short", byte, i);
            const uint32_t kind = byte >> 4;
            if (kind != 0x9 && kind != 0xB && kind != 0xC && kind != 0xE)
                finding("unexpected status", byte, i);
            status = byte;
            dataWanted = kind == 0xC ? 1 : 2;
            dataHad = 0;
            continue;
        }
        if (status == 0) finding("data byte before any status", byte, i);
        if (++dataHad % dataWanted == 0) ++tally->messages[(status >> 4) - 8][status & 15];
    }
    if (status != 0 && (dataHad == 0 || dataHad % dataWanted != 0))
        finding("stream ends inside a message", dataHad, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t rate = rates[data[0] & 7];
    SongIndex index{};
    std::string error;
    if (!loadSongIndex(data + 1, size - 1, index, &error)) return 0;

    static Sequencer* sequencer = new Sequencer;
    Tally tally{};
    sequencer->setSink(countStream, &tally);
    sequencer->resetSequencer(index, rate);

    uint64_t records = index.tempoList.count;
    for (const ChannelIndex& channel : index.channels)
        if (channel.noteCount != 0)
            for (const EventList& list : channel.lists) records += list.count;

    // The player's walk: step, then turn the gap to the next event into frames.
    uint32_t remainder = 0;
    uint64_t steps = 0;
    uint32_t lastTick = 0;
    while (!sequencer->songEnded) {
        if (++steps > records + 1) finding("more steps than records", steps, records);
        sequencer->sequencerStep();
        if (sequencer->currentTick < lastTick) finding("tick went back", lastTick, sequencer->currentTick);
        lastTick = sequencer->currentTick;
        if (sequencer->songEnded) break;
        if (sequencer->nextEventTick < sequencer->currentTick)
            finding("next event before the current tick", sequencer->nextEventTick, sequencer->currentTick);
        // The gap in frames against the exact quotient in 128 bits: it may
        // exceed it by the one frame a carried remainder adds, and is held
        // at 2^32 - 1.
        const uint32_t ticks = sequencer->nextEventTick - sequencer->currentTick;
        const uint32_t gap = ticksToSamples(sequencer->currentTick, sequencer->nextEventTick,
                                            sequencer->tempoFactor, index.tickDivisor, remainder);
        const unsigned __int128 exact = (unsigned __int128)ticks * sequencer->tempoFactor / index.tickDivisor;
        const uint64_t low = exact > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint64_t(exact);
        const uint64_t high = exact + 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint64_t(exact + 1);
        if (gap < low || gap > high) finding("gap in frames", gap, low);
    }
    if (sequencer->tempoIndex != index.tempoList.count)
        finding("tempo records applied", sequencer->tempoIndex, index.tempoList.count);
    for (int32_t c = 0; c < songChannelCount; ++c) {
        const ChannelIndex& channel = index.channels[c];
        const bool on = channel.noteCount != 0;
        const uint64_t controllers = [&] {
            uint64_t sum = 0;
            for (int32_t k = 0; k < controllerListCount; ++k)
                sum += channel.lists[FirstControllerList + k].count;
            return sum;
        }();
        const uint64_t expected[4][2] = {{0x9, on ? channel.lists[NoteList].count : 0},
                                         {0xB, on ? controllers : 0},
                                         {0xC, on ? channel.lists[ProgramList].count : 0},
                                         {0xE, on ? channel.lists[BendList].count : 0}};
        for (const auto& [kind, count] : expected)
            if (tally.messages[kind - 8][c] != count)
                finding("messages delivered against records", tally.messages[kind - 8][c], count);
    }
    return 0;
}
