/*
 * Carries parsed MIDI events into the tick-based lists of a song and fits those ticks to the way
 * the player counts frames. ticksPerBeatFor picks a resolution; song.ticksPerBeat must be set
 * before walkMidi rescales events to it. walkMidi merges the tracks in time order, builds the
 * tempo list itself and hands channel messages to a callback, which in songFromMidi sorts them
 * into channels. alignToPlayerFrames works on lists that are already filled and moves their ticks.
 */
#include "authoring/MidiToSong.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>

namespace authoring {

// Only the first message of a kind is kept; later ones just raise its count, so their wording is
// lost. messages.size() is read before the push and so is the index of the new message.
void Warnings::once(const std::string& kind, const std::string& message, int rank) {
    auto [it, fresh] = kinds_.emplace(kind, Kind{messages.size(), rank, 0});
    if (fresh) messages.push_back(message);
    ++it->second.count;
}

// Lower ranks come first, then the order of first appearance. The stored indices hold only while
// nothing is removed from messages or reordered.
std::vector<std::string> Warnings::report() const {
    std::vector<const Kind*> order;
    for (const auto& [name, kind] : kinds_) order.push_back(&kind);
    std::sort(order.begin(), order.end(), [](const Kind* a, const Kind* b) {
        return a->rank != b->rank ? a->rank < b->rank : a->first < b->first;
    });
    std::vector<std::string> out;
    for (const Kind* kind : order)
        out.push_back(messages[kind->first] +
                      (kind->count > 1 ? " (" + std::to_string(kind->count) + " times)" : ""));
    return out;
}

uint32_t rescaleTick(uint32_t tick, uint32_t fromDivision, uint32_t toDivision) {
    // Rounds to the nearest tick, halves upwards: tick 100 from 480 to 128 is 26.67 and gives
    // 26080 / 960 = 27. fromDivision must not be 0.
    uint64_t scaled = (uint64_t(tick) * toDivision * 2 + fromDivision) / (uint64_t(fromDivision) * 2);
    if (scaled > 0xFFFFFFFFull) throw AuthoringError("song longer than 2^32 ticks after rescaling");
    return uint32_t(scaled);
}

uint32_t ticksPerBeatFor(const MidiFile& file, uint32_t sampleRate) {
    // Tempo changes in file ticks; the last one on a tick holds.
    std::map<uint32_t, uint32_t> tempos{{0, 500000}};
    uint32_t lastTick = 0;
    for (const MidiTrack& track : file.tracks)
        for (const MidiEvent& e : track.events) {
            lastTick = std::max(lastTick, e.tick);
            if (e.status != 0xFF || e.data1 != 0x51 || e.payload.size() != 3) continue;
            uint32_t micros = uint32_t(e.payload[0]) << 16 | uint32_t(e.payload[1]) << 8 | e.payload[2];
            // The same limit as in walkMidi, so the resolution is chosen for the tempos the song
            // will hold.
            if (micros != 0) tempos[e.tick] = std::min(micros, slowestMicrosPerBeat);
        }
    std::map<uint32_t, uint64_t> weight; // microseconds per beat -> file ticks played at it
    for (auto it = tempos.begin(); it != tempos.end(); ++it) {
        auto next = std::next(it);
        const uint32_t end = next == tempos.end() ? std::max(lastTick, it->first) : next->first;
        // The extra 1 keeps a tempo that starts on the last tick from weighing nothing.
        weight[it->second] += uint64_t(end - it->first) + 1;
    }
    const uint64_t perHundredHz = sampleRate / 100;
    const uint32_t division = std::max<uint32_t>(1, file.division);
    uint32_t best = 128;
    uint64_t bestWhole = 0;
    bool bestExact = false;
    for (uint32_t tpb = 96; tpb <= 960; ++tpb) {
        // A finer resolution only makes the product larger, so the search can end; 128 is left if
        // even 96 is too fine.
        if (uint64_t(lastTick) * tpb / division > 0x7FFFFFFFull) break; // keep the song's ticks well in range
        // Frames per tick are perHundredHz * micros / (tpb * 10000). At 44100 Hz and 500000
        // microseconds that is 22050 / tpb: 98 gives a whole 225, 96 gives 229.69.
        uint64_t whole = 0; // file ticks played at a whole number of frames per tick
        for (const auto& [micros, ticks] : weight)
            if (perHundredHz * micros % (uint64_t(tpb) * 10000) == 0) whole += ticks;
        const bool exact = tpb % division == 0;
        // On a tie the larger resolution wins, except that a multiple of the file's division is
        // not given up for a non-multiple. With division 480 and no whole tempo at all, 480
        // replaces 479, holds against 481 to 959 and yields to 960.
        if (whole > bestWhole || (whole == bestWhole && (exact || !bestExact))) {
            best = tpb;
            bestWhole = whole;
            bestExact = exact;
        }
    }
    return best;
}

namespace {

// The player's frames for a gap of `ticks` at `tempoFactor` (samples per
// beat x 10000) over `divisor` (ticks per beat x 10000), its rests carried in
// a 32-bit accumulator that adds a frame only when it wraps.
uint64_t playerGap(uint64_t ticks, uint64_t tempoFactor, uint64_t divisor, uint32_t& accumulator) {
    // At 44100 Hz, 500000 microseconds and 480 ticks per beat, the factor is 220500000 and the
    // divisor 4800000. Ten ticks give 10 * 45 + 45000000 / 4800000 = 459 frames, and the rest of
    // 1800000 goes into the accumulator. That wraps at 2^32, not at the divisor, so dropped
    // fractions seldom come back; alignToPlayerFrames makes up for this.
    const uint64_t low = ticks * (tempoFactor % divisor);
    uint64_t frames = ticks * (tempoFactor / divisor) + low / divisor;
    const uint32_t before = accumulator;
    accumulator = uint32_t(before + uint32_t(low % divisor));
    if (accumulator < before) ++frames;
    return frames;
}

} // namespace

// Walks the distinct ticks in order, tracking when each is due and when the player would reach it,
// and picks each new gap to bring the two together. The error is measured from the start, not per
// gap, so rounding does not add up over the song.
void alignToPlayerFrames(SongData& song, uint32_t sampleRate) {
    std::map<uint32_t, uint32_t> moved; // every tick the player steps on -> its new tick
    for (const TempoRecord& t : song.tempos) moved[t.tick] = 0;
    for (const ChannelData& c : song.channels) {
        // Channels without notes add no steps; the rewrite at the end must skip them by the same
        // test.
        if (c.notes.empty()) continue;
        for (const NoteRecord& n : c.notes) moved[n.tick] = 0;
        for (const ValueRecord& p : c.programs) moved[p.tick] = 0;
        for (const BendRecord& b : c.bends) moved[b.tick] = 0;
        for (const auto& list : c.controllers)
            for (const ValueRecord& v : list) moved[v.tick] = 0;
    }
    if (moved.empty() || song.ticksPerBeat == 0) return;
    std::map<uint32_t, uint32_t> tempoAt; // tick -> microseconds per beat (the last record on a tick)
    for (const TempoRecord& t : song.tempos) tempoAt[t.tick] = t.microsPerBeat;

    const uint64_t divisor = uint64_t(song.ticksPerBeat) * 10000;
    const uint64_t resetFactor = uint64_t(sampleRate) * 5000; // the sequencer's 120 beats per minute
    auto factorAt = [&](uint32_t tick, uint64_t current) {
        auto it = tempoAt.find(tick);
        return it == tempoAt.end() ? current : uint64_t(sampleRate / 100) * it->second;
    };
    // The player makes its first step at frame 0, on the first tick. Tempo
    // changes sit on steps, so the true and the played tempo change together.
    auto it = moved.begin();
    it->second = it->first;
    uint64_t factor = factorAt(it->first, resetFactor);
    double trueFrame = 0.0;   // the time of the tick by the tempo list, in frames
    uint64_t playedFrame = 0; // the frame the player reaches the moved tick on
    uint32_t accumulator = 0;
    uint32_t previous = it->first, current = it->first;
    for (++it; it != moved.end(); ++it) {
        trueFrame += double(it->first - previous) * double(factor) / double(divisor);
        previous = it->first;
        // Of the gaps of one tick and more from the current tick, the one
        // whose end lands nearest the true frame. A gap's frames grow with
        // it, at most one frame beyond its share of the tempo.
        const double estimate = (trueFrame - double(playedFrame)) * double(divisor) / double(factor);
        // Starts just below the estimate: 10.4 tries 9 to 12. A gap is at least 1, so different
        // ticks stay different and in order even when the player is already late.
        const uint64_t low = estimate > 2.0 ? uint64_t(estimate) - 1 : 1;
        uint64_t bestTicks = low, bestFrames = 0;
        uint32_t bestAccumulator = 0;
        double bestError = -1.0;
        for (uint64_t ticks = low; ticks <= low + 3; ++ticks) {
            // Each trial runs on a copy; only the winner's accumulator is carried on.
            uint32_t acc = accumulator;
            const uint64_t frames = playedFrame + playerGap(ticks, factor, divisor, acc);
            const double error = std::fabs(double(frames) - trueFrame);
            if (bestError < 0.0 || error < bestError) {
                bestError = error;
                bestTicks = ticks;
                bestFrames = frames;
                bestAccumulator = acc;
            }
        }
        if (uint64_t(current) + bestTicks > 0x7FFFFFFFull)
            throw AuthoringError("song longer than 2^31 ticks after aligning it to the player's frames");
        current = uint32_t(current + bestTicks);
        it->second = current;
        playedFrame = bestFrames;
        accumulator = bestAccumulator;
        // Changed only after the gap is placed, as a tempo on this tick governs the gaps that
        // follow it.
        factor = factorAt(it->first, factor);
    }

    // Looks up by old tick, so it must run once per record: a moved tick may equal another old
    // tick and would move again.
    auto to = [&](uint32_t& tick) {
        auto found = moved.find(tick);
        if (found != moved.end()) tick = found->second;
    };
    for (TempoRecord& t : song.tempos) to(t.tick);
    for (ChannelData& c : song.channels) {
        if (c.notes.empty()) continue;
        for (NoteRecord& n : c.notes) to(n.tick);
        for (ValueRecord& p : c.programs) to(p.tick);
        for (BendRecord& b : c.bends) to(b.tick);
        for (auto& list : c.controllers)
            for (ValueRecord& v : list) to(v.tick);
    }
}

namespace {

struct Merged {
    const MidiEvent* event;
    size_t track;
    size_t index;
};

} // namespace

void walkMidi(const MidiFile& file, SongData& song, Warnings& warnings, const ChannelMessageSink& onMessage) {
    std::vector<Merged> merged;
    for (size_t t = 0; t < file.tracks.size(); ++t)
        for (size_t i = 0; i < file.tracks[t].events.size(); ++i)
            merged.push_back({&file.tracks[t].events[i], t, i});
    // On equal ticks the lower track goes first, and stability keeps file order within a track, so
    // a program change stays ahead of the note after it.
    std::stable_sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) {
        if (a.event->tick != b.event->tick) return a.event->tick < b.event->tick;
        return a.track < b.track;
    });

    // Carries over from record to record: a tempo event alone repeats the last meter, and the
    // other way round.
    TempoRecord current; // the sequencer's reset tempo and meter
    bool pending = false;
    uint32_t pendingTick = 0;
    auto flushTempo = [&]() {
        if (pending) {
            current.tick = pendingTick;
            song.tempos.push_back(current);
            pending = false;
        }
    };

    for (const Merged& m : merged) {
        const MidiEvent& e = *m.event;
        uint32_t tick = rescaleTick(e.tick, file.division, song.ticksPerBeat);
        if (e.status == 0xFF) {
            if (e.data1 != 0x51 && e.data1 != 0x58) continue; // names, texts, markers: not music
            // Tempo and meter events on one rescaled tick share a record. The flush must come
            // before `current` is changed, or the earlier record would take the new values.
            if (pending && tick != pendingTick) flushTempo();
            if (e.data1 == 0x51) {
                if (e.payload.size() != 3) {
                    warnings.once("tempo-length", "ignored a tempo event whose length is not 3 bytes", 10);
                    continue;
                }
                uint32_t micros = uint32_t(e.payload[0]) << 16 | uint32_t(e.payload[1]) << 8 | e.payload[2];
                if (micros == 0) {
                    warnings.once("tempo-zero", "ignored a tempo event of 0 microseconds per beat", 10);
                    continue;
                }
                if (micros > slowestMicrosPerBeat) {
                    warnings.once("tempo-slow", "tempo slower than 6.2 beats per minute raised to that speed",
                                  10);
                    micros = slowestMicrosPerBeat;
                }
                current.microsPerBeat = micros;
            } else {
                // The second byte is a power of two: 3 means eighths. 7 gives 128, the largest
                // that fits the byte; 8 would turn into 0.
                if (e.payload.size() < 2 || e.payload[1] > 7) {
                    warnings.once("meter-bad", "ignored a malformed time signature event", 10);
                    continue;
                }
                current.numerator = e.payload[0];
                current.denominator = uint8_t(1u << e.payload[1]);
                current.meterAux = e.payload.size() >= 4 ? e.payload[3] : 8;
            }
            pending = true;
            pendingTick = tick;
            continue;
        }
        if (e.status == 0xF0 || e.status == 0xF7) {
            warnings.once("sysex", "system exclusive messages dropped (the song image cannot carry them)",
                          90);
            continue;
        }
        onMessage(e, tick);
    }
    flushTempo();
}

void songFromMidi(const MidiFile& file, SongData& song, Warnings& warnings) {
    walkMidi(file, song, warnings, [&](const MidiEvent& e, uint32_t tick) {
        ChannelData& channel = song.channels[e.status & 0x0F];
        switch (e.status & 0xF0) {
        case 0x80:
            // Stored as a note record with velocity 0, the same form as a note-on with velocity 0;
            // the release velocity is lost.
            channel.notes.push_back({tick, e.data1, 0});
            return;
        case 0x90:
            channel.notes.push_back({tick, e.data1, e.data2});
            return;
        case 0xA0:
            warnings.once("aftertouch", "polyphonic aftertouch dropped (the song image cannot carry it)");
            return;
        case 0xB0:
            // Controller 1 goes to index 0 and 7 to index 6. Dropped ones have their number in the
            // warning's kind, so each is reported and counted apart.
            if (e.data1 >= 1 && e.data1 <= 7)
                channel.controllers[size_t(e.data1 - 1)].push_back({tick, e.data2});
            else
                warnings.once("cc" + std::to_string(e.data1),
                              "controller " + std::to_string(e.data1) +
                                  " dropped (only controllers 1 to 7 are carried)");
            return;
        case 0xC0:
            channel.programs.push_back({tick, e.data1});
            return;
        case 0xD0:
            warnings.once("pressure", "channel pressure dropped (the song image cannot carry it)");
            return;
        case 0xE0:
            channel.bends.push_back({tick, e.data1, e.data2});
            return;
        }
    });

    for (int c = 0; c < 16; ++c) {
        ChannelData& channel = song.channels[size_t(c)];
        // Can only be judged after the walk, since a channel's notes may come later than its
        // controllers.
        if (channel.notes.empty() && channel.hasOtherEvents()) {
            warnings.once("silent-channel-" + std::to_string(c),
                          "channel " + std::to_string(c + 1) +
                              " has controllers or programs but no notes; its events are dropped");
            channel = ChannelData{};
        }
    }
}

} // namespace authoring
