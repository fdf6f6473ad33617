/*
 * Merges the lists of a song into message streams by giving each list a cursor that knows the tick
 * of its next record. resetSequencer primes the cursors and finds the earliest tick; each step
 * jumps there, takes what is due and rebuilds nextEventTick from where the cursors then stand.
 * Messages collect in eventBuffer through deliver, and finishStream hands them to the sink.
 * resetSequencer must run before the first step, which reads song without a null test.
 */
#include "player/Sequencer.h"

namespace player {

namespace {

// One more than a byte can hold, so it equals no real status and makes the next message write its
// own.
constexpr uint32_t noStatus = 0x100;

// A finished list keeps its last nextTick and an empty one keeps 0, so the index test is what
// stops either from firing.
bool isDue(const ListCursor& cursor, uint32_t count, uint32_t tick) {
    return cursor.index < count && cursor.nextTick == tick;
}

// Call it after takeValue, which reads the record still under readPos. Deltas count from the
// record before: at tick 96 a next delta of 24 gives tick 120, and a delta of 0 leaves the next
// record due on the same tick.
void advance(ListCursor& cursor, uint32_t count, uint32_t tick) {
    ++cursor.index;
    ++cursor.readPos;
    if (cursor.index < count) cursor.nextTick = tick + recordDelta(cursor.readPos, count);
}

void offerCandidate(const ListCursor& cursor, uint32_t count, uint32_t& nextEventTick) {
    if (cursor.index < count && cursor.nextTick < nextEventTick) nextEventTick = cursor.nextTick;
}

// The running byte of value plane 3 + p after adding the record's byte.
uint8_t takeValue(ListCursor& cursor, uint32_t count, uint32_t p) {
    // The sum wraps at 256, which lets a value go down: 100 plus 0xF6 gives 90. A second call for
    // the same record and plane would add the byte twice.
    cursor.running[p] = uint8_t(cursor.running[p] + recordPlane(cursor.readPos, count, 3 + p));
    return cursor.running[p];
}

} // namespace

void Sequencer::resetSequencer(const SongIndex& index, uint32_t rate) {
    song = &index;
    sampleRate = rate;
    currentTick = 0;
    nextEventTick = NoEvent;
    songEnded = false;

    tempoIndex = 0;
    nextTempoTick = 0;
    if (index.tempoList.count > 0) {
        nextTempoTick = tempoRecord(index.tempoList, 0).delta;
        nextEventTick = nextTempoTick;
    }

    for (int32_t c = 0; c < songChannelCount; ++c) {
        const ChannelIndex& channel = index.channels[c];
        for (int32_t l = 0; l < channelListCount; ++l) {
            ListCursor& cursor = cursors[c][l];
            cursor = ListCursor{};
            // Such a channel has no lists in the image; its cursors stay zeroed and sequencerStep
            // skips it as well.
            if (channel.noteCount == 0) continue;
            const EventList& list = channel.lists[l];
            cursor.readPos = list.start;
            if (list.count != 0) {
                cursor.nextTick = recordDelta(list.start, list.count);
                offerCandidate(cursor, list.count, nextEventTick);
            }
        }
    }

    // Holds until a tempo record comes: 500,000 microseconds per beat, or 120 beats a minute.
    tempoFactor = rate * 5000;
    numerator = 4;
    denominator = 4;
    meterAux = 8;
    lastStatus = noStatus;
    writePos = 0;
}

void Sequencer::finishStream() {
    eventBuffer[writePos++] = synth::endOfStream;
    if (sink != nullptr) sink(sinkContext, eventBuffer, writePos);
    writePos = 0;
    lastStatus = noStatus;
}

// Writes one message with running status. When the message and the end byte
// would overflow the buffer, the stream so far is handed over first and the
// message opens the next one with its status byte.
void Sequencer::deliver(uint8_t status, const uint8_t* data, size_t count) {
    // With writePos at 4093, two data bytes under running status end at 4096 with the end byte and
    // fit; a new status byte would make it 4097, so the stream is handed over first.
    if (writePos + (status != lastStatus ? 1 : 0) + count + 1 > eventBufferSize) finishStream();
    // Compared afresh, because finishStream may just have cleared lastStatus.
    if (status != lastStatus) eventBuffer[writePos++] = status;
    lastStatus = status;
    for (size_t i = 0; i < count; ++i) eventBuffer[writePos++] = data[i];
}

void Sequencer::sequencerStep() {
    currentTick = nextEventTick;
    nextEventTick = NoEvent;
    lastStatus = noStatus;
    writePos = 0;

    const EventList& tempo = song->tempoList;
    if (tempoIndex < tempo.count && nextTempoTick == currentTick) {
        const TempoRecord record = tempoRecord(tempo, tempoIndex);
        tempoFactor = uint64_t(sampleRate / 100) * record.microsPerBeat;
        numerator = record.numerator;
        denominator = record.denominator;
        meterAux = record.meterAux;
        ++tempoIndex;
        if (tempoIndex < tempo.count) nextTempoTick = currentTick + tempoRecord(tempo, tempoIndex).delta;
    }
    if (tempoIndex < tempo.count) nextEventTick = nextTempoTick;

    for (uint32_t c = 0; c < uint32_t(songChannelCount); ++c) {
        const ChannelIndex& channel = song->channels[c];
        if (channel.noteCount == 0) continue;
        ListCursor* cursor = cursors[c];
        uint8_t data[2];

        // The program change goes first: the synthesizer resets controllers
        // 1 to 6 on it, which must not undo values sent on the same tick.
        const uint32_t programCount = channel.lists[ProgramList].count;
        if (isDue(cursor[ProgramList], programCount, currentTick)) {
            data[0] = takeValue(cursor[ProgramList], programCount, 0);
            deliver(uint8_t(0xC0 | c), data, 1);
            advance(cursor[ProgramList], programCount, currentTick);
        }
        // A second record on this same tick offers currentTick again, so the next step runs on the
        // same tick and takes it. The tempo, controller and bend lists work the same way.
        offerCandidate(cursor[ProgramList], programCount, nextEventTick);

        for (int32_t k = 1; k <= 7; ++k) {
            ListCursor& controller = cursor[FirstControllerList + k - 1];
            const uint32_t count = channel.lists[FirstControllerList + k - 1].count;
            if (isDue(controller, count, currentTick)) {
                data[0] = uint8_t(k);
                data[1] = takeValue(controller, count, 0);
                deliver(uint8_t(0xB0 | c), data, 2);
                advance(controller, count, currentTick);
            }
            offerCandidate(controller, count, nextEventTick);
        }

        const uint32_t bendCount = channel.lists[BendList].count;
        if (isDue(cursor[BendList], bendCount, currentTick)) {
            data[0] = takeValue(cursor[BendList], bendCount, 0);
            data[1] = takeValue(cursor[BendList], bendCount, 1);
            deliver(uint8_t(0xE0 | c), data, 2);
            advance(cursor[BendList], bendCount, currentTick);
        }
        offerCandidate(cursor[BendList], bendCount, nextEventTick);

        const uint32_t noteCount = channel.lists[NoteList].count;
        // A chord is a run of records with delta 0, and the loop sends it whole, after the
        // channel's program, controllers and bend.
        while (isDue(cursor[NoteList], noteCount, currentTick)) {
            data[0] = takeValue(cursor[NoteList], noteCount, 0);
            data[1] = takeValue(cursor[NoteList], noteCount, 1);
            deliver(uint8_t(0x90 | c), data, 2);
            advance(cursor[NoteList], noteCount, currentTick);
        }
        offerCandidate(cursor[NoteList], noteCount, nextEventTick);
    }

    // Runs even if only a tempo record was due; the sink then gets the end byte alone.
    finishStream();
    if (nextEventTick == NoEvent) songEnded = true;
}

} // namespace player
