/*
 * Turns the bytes of a song image into a SongIndex whose pointers lead into those bytes, so the
 * image must outlive the index. ImageWalk reads from front to back, moving pos past each size,
 * count and list. loadSongIndex walks with the bounds tested and then lets checkContent examine
 * the values, while loadTrustedSongIndex does the walk alone. Both fill a local index and assign
 * it to the caller's once everything has passed; a refusal ends the work at the first fault and
 * names the field and its offset.
 */
#include "player/SongImage.h"

#include "synth/GlobalLayout.h"
#include "synth/PatchBank.h"

#include <cstring>

namespace player {

using namespace synth;

namespace {

constexpr uint8_t maxParamByte = 127;

// This table and the two after it are indexed by list number and must keep the same order.
const char* const listNames[channelListCount] = {
    "note list",         "program list",      "bend list",         "controller 1 list", "controller 2 list",
    "controller 3 list", "controller 4 list", "controller 5 list", "controller 6 list", "controller 7 list",
};

const char* const countNames[channelListCount] = {
    "noteCount",       "programCount",    "bendCount",       "controllerCount", "controllerCount",
    "controllerCount", "controllerCount", "controllerCount", "controllerCount", "controllerCount",
};

// The second name is null where a list has a single value plane; checkValues looks up names just
// for the planes a record has.
const char* const valueNames[channelListCount][2] = {
    {"key", "velocity"}, {"program", nullptr}, {"first bend byte", "second bend byte"},
    {"value", nullptr},  {"value", nullptr},   {"value", nullptr},
    {"value", nullptr},  {"value", nullptr},   {"value", nullptr},
    {"value", nullptr},
};

// What a refusal names; the text is only put together when a refusal happens,
// so the trusted walk never allocates.
struct Field {
    const char* name;
    int32_t channel = -1; // prefix "channel c " when set
    int32_t list = -1;    // prefix of the list (controller number) when set
};

std::string describe(const Field& field) {
    std::string text;
    if (field.channel >= 0) text += "channel " + std::to_string(field.channel) + " ";
    // The shared name controllerCount needs its number put in front: channel 2 with list
    // FirstControllerList + 4 reads "channel 2 controller 5 controllerCount". The list names carry
    // their number already.
    if (field.list >= FirstControllerList && std::strcmp(field.name, "controllerCount") == 0)
        text += "controller " + std::to_string(field.list - FirstControllerList + 1) + " ";
    return text + field.name;
}

// The one walk over the image. In the trusted form `size` is not known and the
// bounds are not tested; everything else is shared.
struct ImageWalk {
    const uint8_t* image;
    size_t size;
    bool checked;
    std::string* error;
    // Offset of the next unread byte. In the checked form it moves only after room has agreed, so
    // it stays within size and size - pos cannot wrap.
    size_t pos = 0;

    // Returns false so that a caller can refuse and leave in one statement; a null error drops the
    // text but not the refusal.
    bool refuse(const Field& field, size_t offset, const std::string& problem) {
        if (error) *error = describe(field) + " at offset " + std::to_string(offset) + ": " + problem;
        return false;
    }

    // Compares with what remains instead of adding to pos, so a huge request cannot wrap: at pos
    // 96 of 100 bytes, 4 pass and 5 are refused.
    bool room(uint64_t bytes, const Field& field) {
        if (!checked || bytes <= size - pos) return true;
        return refuse(field, pos,
                      "needs " + std::to_string(bytes) + " bytes, " + std::to_string(size - pos) + " remain");
    }

    bool readU32(uint32_t& value, const Field& field) {
        if (!room(4, field)) return false;
        value = readLe32(image + pos);
        pos += 4;
        return true;
    }

    // The size is worked out in 64 bits: 0x40000000 records of 5 bytes would shrink to 0x40000000
    // bytes in 32 and could pass the test. A count of 0 gives an empty list and leaves pos where
    // it is.
    bool takeList(uint32_t count, uint32_t recordSize, const Field& field, EventList& list) {
        if (!room(uint64_t(count) * recordSize, field)) return false;
        list = EventList{image + pos, count};
        pos += size_t(count) * recordSize;
        return true;
    }

    // A sized block: its size field, then its bytes.
    bool takeBlock(const char* sizeName, const char* blockName, uint32_t limit, uint32_t minimum,
                   const uint8_t*& start, uint32_t& blockSize) {
        // Kept because readU32 moves pos on, while a refusal of the size should point at the size
        // field itself.
        const size_t fieldOffset = pos;
        if (!readU32(blockSize, {sizeName})) return false;
        // Tested in both forms; the minimum applies to the checked form alone.
        if (blockSize > limit)
            return refuse({sizeName}, fieldOffset,
                          std::to_string(blockSize) + " is larger than " + std::to_string(limit));
        if (checked && blockSize < minimum)
            return refuse({sizeName}, fieldOffset,
                          std::to_string(blockSize) + " is smaller than " + std::to_string(minimum));
        if (!room(blockSize, {blockName})) return false;
        start = image + pos;
        pos += blockSize;
        return true;
    }

    // After the size come a text count, that many offsets and the texts. Offsets count from the
    // start of the content, where the text count stands, and each text becomes a pointer into the
    // image.
    bool takeSpeech(SongIndex& index) {
        const size_t sizeOffset = pos;
        if (!readU32(index.speechSize, {"speechSize"})) return false;
        // Not a refusal in either form: a size of 0, or one from speechFallbackSize upwards, means
        // that no content is read. Each text becomes a single space, and pos stays just after the
        // size field.
        if (index.speechSize == 0 || index.speechSize >= speechFallbackSize) {
            for (const char*& text : index.speechTexts.texts) text = " ";
            return true;
        }
        const uint32_t contentSize = index.speechSize;
        if (!room(contentSize, {"speech content"})) return false;
        const uint8_t* content = image + pos;
        if (checked && contentSize < 4)
            return refuse({"textCount"}, pos,
                          "needs 4 bytes, speechSize " + std::to_string(contentSize) + " at offset " +
                              std::to_string(sizeOffset) + " holds fewer");
        const uint32_t textCount = readLe32(content);
        // Tested in the unchecked form too, because a larger count would write past the end of the
        // texts table.
        if (textCount > uint32_t(speechTextCount))
            return refuse({"textCount"}, pos,
                          std::to_string(textCount) + " texts, the table holds " +
                              std::to_string(speechTextCount));
        // The count and the offsets must fit: 3 texts need 4 + 12 = 16 bytes, so a content of 15
        // is refused.
        if (checked && 4 + 4 * uint64_t(textCount) > contentSize)
            return refuse({"textOffset"}, pos + 4,
                          std::to_string(textCount) + " offsets do not fit in " +
                              std::to_string(contentSize) + " bytes of speech content");
        for (uint32_t j = 0; j < textCount; ++j) {
            const size_t fieldOffset = pos + 4 + 4 * size_t(j);
            const uint32_t offset = readLe32(content + 4 + 4 * size_t(j));
            if (checked && offset >= contentSize)
                return refuse({"textOffset"}, fieldOffset,
                              "text " + std::to_string(j) + " starts at " + std::to_string(offset) +
                                  ", outside the " + std::to_string(contentSize) +
                                  " bytes of speech content");
            // The offset is already known to lie inside the content, so the search covers at least
            // one byte and stops at the content's end.
            if (checked && std::memchr(content + offset, 0, contentSize - offset) == nullptr)
                return refuse({"textOffset"}, fieldOffset,
                              "text " + std::to_string(j) +
                                  " is not zero-terminated inside the speech content");
            index.speechTexts.texts[j] = reinterpret_cast<const char*>(content + offset);
        }
        index.speechContent = content;
        index.textCount = textCount;
        pos += contentSize;
        return true;
    }

    // The image has no tags, so each part is found only by reading those before it; the order of
    // the reads is the format.
    bool walk(SongIndex& index) {
        if (!readU32(index.ticksPerBeat, {"ticksPerBeat"})) return false;
        if (checked && (index.ticksPerBeat == 0 || index.ticksPerBeat > maxTicksPerBeat))
            return refuse({"ticksPerBeat"}, 0,
                          std::to_string(index.ticksPerBeat) + " is outside 1.." +
                              std::to_string(maxTicksPerBeat));
        // Carries the same factor of 10000 as the sequencer's tempoFactor, so their quotient is
        // samples per tick. With 96 ticks per beat the divisor is 960,000; at 44,100 Hz and 120
        // beats a minute, 220,500,000 / 960,000 gives about 229.7.
        index.tickDivisor = index.ticksPerBeat * 10000;
        if (!readU32(index.lengthTicks, {"lengthTicks"})) return false;
        uint32_t tempoCount = 0;
        if (!readU32(tempoCount, {"tempoCount"})) return false;
        if (!takeList(tempoCount, tempoRecordSize, {"tempo list"}, index.tempoList)) return false;

        for (int32_t c = 0; c < songChannelCount; ++c) {
            ChannelIndex& channel = index.channels[c];
            if (!readU32(channel.noteCount, {"noteCount", c})) return false;
            // Nothing more is stored for a channel without notes; the next channel's noteCount
            // follows directly.
            if (channel.noteCount == 0) continue;
            for (int32_t l = 0; l < channelListCount; ++l) {
                uint32_t count = channel.noteCount;
                // The note list uses the noteCount already read; the other lists have their own
                // count just before their records.
                if (l != NoteList && !readU32(count, {countNames[l], c, l})) return false;
                if (!takeList(count, channelListRecordSize(l), {listNames[l], c}, channel.lists[l]))
                    return false;
            }
        }

        // The minimum guarantees the checked form all the parameter bytes that checkGlobals reads.
        if (!takeBlock("globalsSize", "global parameter block", maxGlobalsSize, globalbyte::count,
                       index.globalParams, index.globalsSize))
            return false;
        if (!takeBlock("patchSize", "patch bank", maxPatchSize, 0, index.patchBank, index.patchSize))
            return false;
        return takeSpeech(index);
    }

    size_t offsetOf(const uint8_t* p) const { return size_t(p - image); }

    // Every record must lie on a tick below NoEvent (0xFFFFFFFF): a sum that
    // wrapped would send the song back in time, and a record on 0xFFFFFFFF
    // would never become due.
    bool checkTicks(const EventList& list, const Field& field) {
        // Wider than a tick, so the sum cannot wrap before the test sees it: tick 0xFFFFFFFE
        // passes and 0xFFFFFFFF is refused.
        uint64_t tick = 0;
        for (uint32_t i = 0; i < list.count; ++i) {
            tick += recordDelta(list.start + i, list.count);
            if (tick >= UINT32_MAX)
                return refuse(field, offsetOf(list.start + i),
                              "record " + std::to_string(i) + " lies on tick " + std::to_string(tick) +
                                  ", beyond 32 bits");
        }
        return true;
    }

    // Replays the running bytes: the synthesizer would read a value of 0x80
    // or more as a status byte. Notes the programs that the song selects.
    bool checkValues(const EventList& list, int32_t c, int32_t l, bool* programs) {
        // Lists are stored plane by plane, three planes of delta and then the values, so value p
        // of record i lies at (3 + p) * count + i. In a list of 10 notes the velocity of record 2
        // is byte 42.
        const uint32_t planes = channelListRecordSize(l) - 3;
        for (uint32_t p = 0; p < planes; ++p) {
            // Starts at 0 and wraps at 256 just as the sequencer's cursors do, so the values
            // tested here are the ones it will send.
            uint8_t running = 0;
            for (uint32_t i = 0; i < list.count; ++i) {
                const uint8_t* byte = list.start + (3 + p) * size_t(list.count) + i;
                running = uint8_t(running + *byte);
                if (running > 127)
                    return refuse({listNames[l], c}, offsetOf(byte),
                                  "record " + std::to_string(i) + " " + valueNames[l][p] + " " +
                                      std::to_string(running) + " is not a data byte (0..127)");
                // Reached only by values up to 127, so the upper half of programs stays false.
                if (l == ProgramList) programs[running] = true;
            }
        }
        return true;
    }

    // Every program the song can select (0 after initialisation, and each
    // value of the program lists) needs an offset-table entry and a whole
    // patch, modulation list included, inside the bank; and a polyphony of at
    // least 1, or the voice choice finds no voice.
    bool checkPatch(const SongIndex& index, uint32_t program) {
        // Kept in 64 bits, as is start below, so that adding the header or list size to a large
        // offset cannot wrap and pass the test.
        const uint64_t bankSize = index.patchSize;
        const size_t entryOffset = offsetOf(index.patchBank) + 4 * size_t(program);
        const std::string what = "program " + std::to_string(program);
        // Table entries are 4 bytes each: program 5 uses bytes 20 to 23 and needs a bank of at
        // least 24. This must come before the entry is read.
        if (4 * uint64_t(program) + 4 > bankSize)
            return refuse({"patch bank"}, offsetOf(index.patchBank),
                          what + " has no offset-table entry in " + std::to_string(bankSize) + " bytes");
        const uint64_t start = readLe32(index.patchBank + 4 * size_t(program));
        // Must pass before any byte of the patch is read, the polyphony and modulation count
        // included.
        if (start + patchbyte::headerSize > bankSize)
            return refuse({"patch offset"}, entryOffset,
                          what + " starts at " + std::to_string(start) + ", no whole patch fits in " +
                              std::to_string(bankSize) + " bytes");
        const uint8_t* patch = index.patchBank + start;
        if (patch[patchbyte::polyphony] == 0)
            return refuse({"patch polyphony"}, offsetOf(patch + patchbyte::polyphony),
                          what + " has polyphony 0");
        const uint64_t end =
            start + patchbyte::headerSize + patchbyte::modEntrySize * uint64_t(patch[patchbyte::modCount]);
        if (end > bankSize)
            return refuse({"patch modulation list"}, offsetOf(patch + patchbyte::modCount),
                          what + ": " + std::to_string(patch[patchbyte::modCount]) +
                              " entries run past the bank's " + std::to_string(bankSize) + " bytes");
        // Parameter bytes are 0..127: the units' coefficients leave their
        // stable range beyond that (a resonance of 255 gives negative damping).
        for (int32_t b = 0; b < patchbyte::polyphony; ++b)
            if (patch[b] > maxParamByte)
                return refuse({"patch parameter"}, offsetOf(patch + b),
                              what + " parameter " + std::to_string(b) + " is " + std::to_string(patch[b]) +
                                  ", outside 0..127");
        // Modulation amounts are defined from 0 (-1) to 127 (+63/64); sources
        // and destinations have a meaning for every byte.
        for (int32_t e = 0; e < patch[patchbyte::modCount]; ++e) {
            // The amount is the second byte of an entry, and the entries follow the header. The
            // test of end above has already shown that the whole list lies in the bank.
            const uint8_t* amount = patch + patchbyte::headerSize + patchbyte::modEntrySize * e + 1;
            if (*amount > maxParamByte)
                return refuse({"modulation amount"}, offsetOf(amount),
                              what + " entry " + std::to_string(e) + " amount is " + std::to_string(*amount) +
                                  ", outside 0..127");
        }
        return true;
    }

    // The defined global parameters are 0..127 like patch parameters (the
    // master cut coefficient exceeds 2 above about 180); the byte after them,
    // when the block holds it, is the speech mode; later bytes are not read.
    bool checkGlobals(const SongIndex& index) {
        for (int32_t b = 0; b < globalbyte::count; ++b)
            if (index.globalParams[b] > maxParamByte)
                return refuse({"global parameter"}, offsetOf(index.globalParams + b),
                              "parameter " + std::to_string(b) + " is " +
                                  std::to_string(index.globalParams[b]) + ", outside 0..127");
        if (speechClarity(index) > speechClarityMax)
            return refuse({"speech clarity"}, offsetOf(index.globalParams + speechClarityByte),
                          std::to_string(speechClarity(index)) + " is outside 0.." +
                              std::to_string(speechClarityMax));
        return true;
    }

    // Call it only after a checked walk has succeeded: it follows pointers and counts without
    // testing again that they lie inside the image.
    bool checkContent(const SongIndex& index) {
        if (!checkTicks(index.tempoList, {"tempo list"})) return false;
        bool programs[256] = {};
        programs[0] = true;
        for (int32_t c = 0; c < songChannelCount; ++c) {
            const ChannelIndex& channel = index.channels[c];
            if (channel.noteCount == 0) continue;
            for (int32_t l = 0; l < channelListCount; ++l) {
                if (!checkTicks(channel.lists[l], {listNames[l], c})) return false;
                if (!checkValues(channel.lists[l], c, l, programs)) return false;
            }
        }
        // Examines a program once however often the song selects it. 128 entries are enough, since
        // checkValues has refused any higher value.
        for (uint32_t program = 0; program < 128; ++program)
            if (programs[program] && !checkPatch(index, program)) return false;
        return checkGlobals(index);
    }
};

} // namespace

// A number outside the table gives "?", so the result can be printed without a null test.
const char* channelListName(int32_t list) {
    return list >= 0 && list < channelListCount ? listNames[list] : "?";
}

bool loadSongIndex(const uint8_t* image, size_t size, SongIndex& index, std::string* error) {
    ImageWalk walk{image, size, true, error};
    // A local copy, so that a refusal leaves the caller's index as it was.
    SongIndex walked{};
    // A null image of size 0 goes on to the walk, which refuses it at ticksPerBeat because 0 of 4
    // bytes remain.
    if (image == nullptr && size != 0) return walk.refuse({"image"}, 0, "no bytes");
    if (!walk.walk(walked) || !walk.checkContent(walked)) return false;
    index = walked;
    return true;
}

// The size of 0 is not looked at while checked is false. The walk can still refuse a block above
// its limit or too many speech texts, so the result must be tested here as well.
bool loadTrustedSongIndex(const uint8_t* image, SongIndex& index, std::string* error) {
    ImageWalk walk{image, 0, false, error};
    SongIndex walked{};
    if (!walk.walk(walked)) return false;
    index = walked;
    return true;
}

} // namespace player
