/*
 * Flattens a song with absolute ticks into one byte vector, block after block in a fixed order.
 * Each event list passes through the same steps: its ticks become deltas, its values are checked,
 * then the count, the delta planes and one plane per field are appended. Tempos and speech texts
 * have layouts of their own. The bytes build up in a local vector, so an AuthoringError from any
 * check discards the partial image.
 */
#include "authoring/SongImageWriter.h"

#include <algorithm>
#include <string>

namespace authoring {

// Lets writeSongImage tell a silent channel, which it can store, from one whose programs, bends or
// controllers would be lost for lack of notes.
bool ChannelData::hasOtherEvents() const {
    if (!programs.empty() || !bends.empty()) return true;
    for (const auto& list : controllers)
        if (!list.empty()) return true;
    return false;
}

// Reads only the last element of each list, so the result is right only for lists sorted by tick.
// Channels without notes do not count, and a song with no events gives 0.
uint32_t SongData::lengthTicks() const {
    uint32_t last = 0;
    auto see = [&](const auto& list) {
        if (!list.empty()) last = std::max(last, list.back().tick);
    };
    see(tempos);
    for (const ChannelData& channel : channels) {
        if (channel.notes.empty()) continue;
        see(channel.notes);
        see(channel.programs);
        see(channel.bends);
        for (const auto& list : channel.controllers) see(list);
    }
    return last;
}

namespace {

// Least significant byte first, whatever the host's byte order: 300 becomes 2C 01 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Checks that a list runs forward in time with gaps a 24-bit delta can hold,
// and returns its deltas.
template <typename Record>
std::vector<uint32_t> deltasOf(const std::vector<Record>& list, const std::string& what) {
    std::vector<uint32_t> deltas;
    deltas.reserve(list.size());
    uint32_t previous = 0;
    for (const Record& r : list) {
        // Must come before the unsigned subtraction, which would wrap to a huge delta. Equal ticks
        // pass and give 0: ticks 0, 96, 96, 480 become deltas 0, 96, 0, 384.
        if (r.tick < previous)
            throw AuthoringError(what + ": events out of order at tick " + std::to_string(r.tick));
        uint32_t delta = r.tick - previous;
        if (delta > player::maxDelta)
            throw AuthoringError(what + ": a gap of " + std::to_string(delta) + " ticks before tick " +
                                 std::to_string(r.tick) + " is longer than the format can store");
        deltas.push_back(delta);
        previous = r.tick;
    }
    return deltas;
}

void checkValue(uint8_t value, const std::string& what, uint32_t tick) {
    if (value > 127)
        throw AuthoringError(what + ": value " + std::to_string(value) + " at tick " + std::to_string(tick) +
                             " is above 127");
}

// Writes the low bytes of all deltas, then the middle bytes, then the high bytes: deltas 1 and 300
// give 01 2C, 00 01, 00 00. Bits above the 24th would be dropped silently, so pass only deltas
// that deltasOf has accepted.
void putDeltaPlanes(std::vector<uint8_t>& out, const std::vector<uint32_t>& deltas) {
    for (int plane = 0; plane < 3; ++plane)
        for (uint32_t d : deltas) out.push_back(uint8_t(d >> (8 * plane)));
}

// One value plane: each record stores the difference from the previous value,
// modulo 256, starting from 0.
template <typename Record, typename Field>
void putValuePlane(std::vector<uint8_t>& out, const std::vector<Record>& list, Field field) {
    uint8_t running = 0;
    for (const Record& r : list) {
        uint8_t value = field(r);
        // The cast wraps a falling value: 60, 64, 60 is stored as 60, 4, 252, and adding modulo
        // 256 restores it.
        out.push_back(uint8_t(value - running));
        running = value;
    }
}

// Each entry of fields picks one byte from a record and yields one value plane, in argument order,
// so reordering the arguments changes the format. Ten notes with key and velocity take 4 + 30 + 20
// = 54 bytes; an empty list is just its zero count.
template <typename Record, typename... Fields>
void putList(std::vector<uint8_t>& out, const std::vector<Record>& list, const std::string& what,
             Fields... fields) {
    std::vector<uint32_t> deltas = deltasOf(list, what);
    for (const Record& r : list) (checkValue(fields(r), what, r.tick), ...);
    put32(out, uint32_t(list.size()));
    putDeltaPlanes(out, deltas);
    (putValuePlane(out, list, fields), ...);
}

// Builds a count, a table of offsets and the zero-terminated texts. No texts give an empty block,
// without even a count.
std::vector<uint8_t> speechContent(const std::vector<std::string>& texts) {
    std::vector<uint8_t> content;
    if (texts.empty()) return content;
    if (texts.size() > size_t(player::speechTextCount))
        throw AuthoringError("speech: " + std::to_string(texts.size()) + " texts, at most " +
                             std::to_string(player::speechTextCount) + " fit the text table");
    put32(content, uint32_t(texts.size()));
    // Offsets are measured from the start of the block, past the count and the table. For "hi" and
    // "you" they are 12 and 15, and the block is 19 bytes long.
    uint32_t offset = 4 + 4 * uint32_t(texts.size());
    for (const std::string& text : texts) {
        put32(content, offset);
        offset += uint32_t(text.size()) + 1;
    }
    for (size_t j = 0; j < texts.size(); ++j) {
        // A zero byte inside a text would be taken for its terminator and cut it short.
        if (texts[j].find('\0') != std::string::npos)
            throw AuthoringError("speech: text " + std::to_string(j) + " contains a zero byte");
        content.insert(content.end(), texts[j].begin(), texts[j].end());
        content.push_back(0);
    }
    if (content.size() > player::maxSpeechSize)
        throw AuthoringError("speech: the texts take " + std::to_string(content.size()) + " bytes, at most " +
                             std::to_string(player::maxSpeechSize) + " fit");
    return content;
}

} // namespace

std::vector<uint8_t> writeSongImage(const SongData& song) {
    if (song.ticksPerBeat < 1 || song.ticksPerBeat > player::maxTicksPerBeat)
        throw AuthoringError("ticksPerBeat " + std::to_string(song.ticksPerBeat) + " is outside 1 to " +
                             std::to_string(player::maxTicksPerBeat));
    if (song.globals.size() > player::maxGlobalsSize)
        throw AuthoringError("global parameter block of " + std::to_string(song.globals.size()) +
                             " bytes is larger than " + std::to_string(player::maxGlobalsSize));
    if (song.patchBank.size() > player::maxPatchSize)
        throw AuthoringError("patch bank of " + std::to_string(song.patchBank.size()) +
                             " bytes is larger than " + std::to_string(player::maxPatchSize));

    std::vector<uint8_t> out;
    put32(out, song.ticksPerBeat);
    // Computed before the order of the lists is checked; an unsorted list that made it wrong is
    // refused by deltasOf further down.
    put32(out, song.lengthTicks());

    const auto& tempos = song.tempos;
    std::vector<uint32_t> tempoDeltas = deltasOf(tempos, "tempo list");
    put32(out, uint32_t(tempos.size()));
    putDeltaPlanes(out, tempoDeltas);
    // Unlike the channel values, tempo fields are stored as they are, without differences, and
    // microsPerBeat as whole 32-bit numbers. Each field still forms its own run over all records,
    // so N tempos take 4 + 10 * N bytes.
    for (const TempoRecord& t : tempos) put32(out, t.microsPerBeat);
    for (const TempoRecord& t : tempos) out.push_back(t.numerator);
    for (const TempoRecord& t : tempos) out.push_back(t.denominator);
    for (const TempoRecord& t : tempos) out.push_back(t.meterAux);

    for (int c = 0; c < 16; ++c) {
        const ChannelData& channel = song.channels[size_t(c)];
        std::string name = "channel " + std::to_string(c + 1);
        if (channel.notes.empty()) {
            if (channel.hasOtherEvents())
                throw AuthoringError(name +
                                     " has programs, bends or controllers but no notes, which an image "
                                     "cannot store");
            // This zero stands where the note count would be and is the channel's whole block. A
            // channel with notes writes all ten lists, including the empty ones.
            put32(out, 0);
            continue;
        }
        putList(
            out, channel.notes, name + " notes", [](const NoteRecord& r) { return r.key; },
            [](const NoteRecord& r) { return r.velocity; });
        putList(out, channel.programs, name + " programs", [](const ValueRecord& r) { return r.value; });
        putList(
            out, channel.bends, name + " pitch bends", [](const BendRecord& r) { return r.first; },
            [](const BendRecord& r) { return r.second; });
        // The lists carry no controller number, so position alone identifies them: index 0 holds
        // controller 1.
        for (int k = 0; k < 7; ++k)
            putList(out, channel.controllers[size_t(k)], name + " controller " + std::to_string(k + 1),
                    [](const ValueRecord& r) { return r.value; });
    }

    // The closing blocks each start with their byte size, which is written even when it is 0.
    put32(out, uint32_t(song.globals.size()));
    out.insert(out.end(), song.globals.begin(), song.globals.end());
    put32(out, uint32_t(song.patchBank.size()));
    out.insert(out.end(), song.patchBank.begin(), song.patchBank.end());
    std::vector<uint8_t> speech = speechContent(song.texts);
    put32(out, uint32_t(speech.size()));
    out.insert(out.end(), speech.begin(), speech.end());
    return out;
}

} // namespace authoring
