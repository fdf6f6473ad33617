// Builds song images for tests: channels with their ten lists, tempo records,
// the global block, a patch bank and speech texts, laid out in byte planes.
//
// List records hold the bytes exactly as stored (delta, value-plane bytes),
// so tests can write wraps and odd deltas; `ImageBuilder::encode` turns
// absolute (tick, value, value) events into such records. Sizes and counts can
// be overridden after building by patching the returned bytes at the offsets
// the builder reports.
#pragma once

#include "player/SongImageLayout.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace player;

struct ImageBuilder {
    // One list record: 24-bit delta, then the bytes of value planes 3 and 4
    // (the second is ignored for lists with one value plane).
    struct Record {
        uint32_t delta;
        uint8_t first;
        uint8_t second = 0;
    };

    // An absolute event for encode().
    struct Event {
        uint32_t tick;
        uint8_t first;
        uint8_t second = 0;
    };

    struct Tempo {
        uint32_t delta;
        uint32_t microsPerBeat;
        uint8_t numerator = 4;
        uint8_t denominator = 4;
        uint8_t meterAux = 8;
    };

    // lists[0] notes, [1] programs, [2] bends, [3 + k - 1] controller k.
    // A channel without notes writes only its zero noteCount.
    struct Channel {
        std::vector<Record> lists[channelListCount];
        std::vector<Record>& notes() { return lists[0]; }
        std::vector<Record>& programs() { return lists[1]; }
        std::vector<Record>& bends() { return lists[2]; }
        std::vector<Record>& controller(int k) { return lists[2 + k]; }
    };

    uint32_t ticksPerBeat = 128;
    uint32_t lengthTicks = 0;
    std::vector<Tempo> tempo;
    Channel channels[songChannelCount];
    std::vector<uint8_t> globals = std::vector<uint8_t>(23, 0);
    std::vector<uint8_t> patches = patchBank({simplePatch()});
    std::vector<std::string> texts; // no texts: speechSize 0
    uint32_t speechPadTo = 0;       // pads the speech content with zeros up to this size
    bool rawSpeech = false;         // use speechBytes as the content instead of texts
    std::vector<uint8_t> speechBytes;

    // Byte offsets of the fields in the last build().
    size_t globalsSizeOffset = 0;
    size_t patchSizeOffset = 0;
    size_t speechSizeOffset = 0;

    static void put32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
    static void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    }

    // Absolute, tick-ordered events to stored records (deltas and value differences).
    static std::vector<Record> encode(const std::vector<Event>& events) {
        std::vector<Record> records;
        uint32_t tick = 0;
        uint8_t first = 0, second = 0;
        for (const Event& e : events) {
            records.push_back({e.tick - tick, uint8_t(e.first - first), uint8_t(e.second - second)});
            tick = e.tick;
            first = e.first;
            second = e.second;
        }
        return records;
    }

    // A patch with every parameter byte `fill`, the given polyphony and the
    // modulation entries in `mods` (three bytes each).
    static std::vector<uint8_t> simplePatch(uint8_t polyphony = 4, uint8_t fill = 64,
                                            const std::vector<uint8_t>& mods = {}) {
        std::vector<uint8_t> patch(90 + mods.size(), fill);
        patch[88] = polyphony;
        patch[89] = uint8_t(mods.size() / 3);
        for (size_t i = 0; i < mods.size(); ++i) patch[90 + i] = mods[i];
        return patch;
    }

    // Offset table for programs 0..n-1, then the patches in program order.
    static std::vector<uint8_t> patchBank(const std::vector<std::vector<uint8_t>>& list) {
        std::vector<uint8_t> bank;
        uint32_t offset = uint32_t(4 * list.size());
        for (const auto& patch : list) {
            put32(bank, offset);
            offset += uint32_t(patch.size());
        }
        for (const auto& patch : list) bank.insert(bank.end(), patch.begin(), patch.end());
        return bank;
    }

    std::vector<uint8_t> speechContent() const {
        if (rawSpeech) return speechBytes;
        std::vector<uint8_t> content;
        if (texts.empty() && speechPadTo == 0) return content;
        put32(content, uint32_t(texts.size()));
        uint32_t offset = uint32_t(4 + 4 * texts.size());
        for (const auto& text : texts) {
            put32(content, offset);
            offset += uint32_t(text.size() + 1);
        }
        for (const auto& text : texts) {
            content.insert(content.end(), text.begin(), text.end());
            content.push_back(0);
        }
        if (content.size() < speechPadTo) content.resize(speechPadTo, 0);
        return content;
    }

    std::vector<uint8_t> build() {
        std::vector<uint8_t> out;
        put32(out, ticksPerBeat);
        put32(out, lengthTicks);
        const size_t n = tempo.size();
        put32(out, uint32_t(n));
        for (int b = 0; b < 3; ++b)
            for (const Tempo& t : tempo) out.push_back(uint8_t(t.delta >> (8 * b)));
        for (const Tempo& t : tempo) put32(out, t.microsPerBeat);
        for (const Tempo& t : tempo) out.push_back(t.numerator);
        for (const Tempo& t : tempo) out.push_back(t.denominator);
        for (const Tempo& t : tempo) out.push_back(t.meterAux);

        for (const Channel& channel : channels) {
            put32(out, uint32_t(channel.lists[0].size()));
            if (channel.lists[0].empty()) continue;
            for (int l = 0; l < channelListCount; ++l) {
                const auto& list = channel.lists[l];
                if (l != 0) put32(out, uint32_t(list.size()));
                for (int b = 0; b < 3; ++b)
                    for (const Record& r : list) out.push_back(uint8_t(r.delta >> (8 * b)));
                for (const Record& r : list) out.push_back(r.first);
                if (l == 0 || l == 2)
                    for (const Record& r : list) out.push_back(r.second);
            }
        }

        globalsSizeOffset = out.size();
        put32(out, uint32_t(globals.size()));
        out.insert(out.end(), globals.begin(), globals.end());
        patchSizeOffset = out.size();
        put32(out, uint32_t(patches.size()));
        out.insert(out.end(), patches.begin(), patches.end());
        speechSizeOffset = out.size();
        const std::vector<uint8_t> speech = speechContent();
        put32(out, uint32_t(speech.size()));
        out.insert(out.end(), speech.begin(), speech.end());
        return out;
    }
};

// The worked example: channel 0 with programs (0, 5) and (1, 0), controller 6
// (1, 12), controller 7 (1, 100), a bend (1, 0x00 0x40) and a note (1, 48, 100).
// Its streams are C0 05 FD on tick 0 and C0 05 B0 06 0C 07 64 E0 00 40 90 30 64 FD on tick 1.
inline ImageBuilder workedExampleBuilder() {
    ImageBuilder b;
    ImageBuilder::Channel& c = b.channels[0];
    c.programs() = {{0, 5}, {1, 0}};
    c.controller(6) = {{1, 12}};
    c.controller(7) = {{1, 100}};
    c.bends() = {{1, 0x00, 0x40}};
    c.notes() = {{1, 48, 100}};
    b.lengthTicks = 1;
    b.patches = ImageBuilder::patchBank(std::vector<std::vector<uint8_t>>(6, ImageBuilder::simplePatch()));
    return b;
}

// The placeholder built-in song (tests/data/placeholder.img): the worked example on
// channel 0 followed by a short phrase, a bass line on channel 1, a spoken
// note on channel 15, one tempo record and one text.
inline ImageBuilder placeholderBuilder() {
    ImageBuilder b = workedExampleBuilder();
    b.lengthTicks = 1024;
    b.tempo = {{0, 500000, 4, 4, 8}};
    std::vector<ImageBuilder::Event> melody = {{1, 48, 100}};
    const uint8_t keys[] = {52, 55, 60, 55, 52, 55, 48};
    uint32_t tick = 1;
    for (uint8_t key : keys) {
        melody.push_back({tick + 120, melody.back().first, 0});
        tick += 128;
        melody.push_back({tick, key, 100});
    }
    melody.push_back({tick + 240, melody.back().first, 0});
    b.channels[0].notes() = ImageBuilder::encode(melody);

    ImageBuilder::Channel& bass = b.channels[1];
    bass.programs() = ImageBuilder::encode({{0, 1}});
    bass.controller(7) = ImageBuilder::encode({{0, 110}});
    bass.notes() = ImageBuilder::encode({{1, 36, 110}, {500, 36, 0}, {513, 43, 110}, {1010, 43, 0}});

    ImageBuilder::Channel& voice = b.channels[15];
    voice.programs() = ImageBuilder::encode({{0, 2}});
    voice.notes() = ImageBuilder::encode({{257, 60, 90}, {640, 60, 0}});

    b.globals = std::vector<uint8_t>(22, 64);
    b.globals.push_back(0); // the speech mode: exact
    b.texts = {"ready to rock!"};
    return b;
}
