// songtool info [IMAGE] [--json]: what the walk found in an image: the header,
// the tempo records, the record count of every list of every channel, the
// sizes of the three blocks and the texts.

#include "tools/Commands.h"
#include "tools/SongFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tools {

using namespace player;

namespace {

struct InfoOptions {
    std::string image;
    bool json = false;
};

// A text as a quoted string with JSON escapes (also readable in the plain form).
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20 || *p >= 0x7F) {
            // Six characters and the terminating zero, which fits since a byte never needs more
            // than the four padded hex digits.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", *p);
            out += escape;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}

// Names as song.toml writes them (speech.clarity).
const char* speechModeName(int32_t mode) {
    // Every value other than speechClear reads as "exact".
    return mode == synth::speechClear ? "clear" : "exact";
}

// A channel without notes reports 0 for each of its lists, and its list entries are not looked at.
uint32_t listCount(const ChannelIndex& channel, int32_t list) {
    return channel.noteCount == 0 ? 0 : channel.lists[list].count;
}

// The programs a channel selects, in the order it first selects them, each
// with the offset of its patch in the bank ("-" for a channel without notes).
std::string patchesOf(const SongIndex& index, int32_t c) {
    const ChannelIndex& channel = index.channels[c];
    if (channel.noteCount == 0) return "-";
    const EventList& list = channel.lists[ProgramList];
    std::vector<int> programs;
    uint8_t running = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        // Plane 3 holds differences between successive programs, not the programs themselves, so
        // the records must be summed in order. The cast wraps the sum at 256: a byte of 5 followed
        // by 254 selects program 5, then program 3.
        running = uint8_t(running + player::recordPlane(list.start + i, list.count, 3));
        // The linear search keeps the order of first selection, which a sorted set would lose; a
        // program selected again is not listed twice.
        if (std::find(programs.begin(), programs.end(), running) == programs.end())
            programs.push_back(running);
    }
    if (programs.empty()) return "program 0 (none selected)";
    std::string out;
    for (int program : programs) {
        // The bank is indexed by program through little-endian 32-bit entries, so the entry of
        // program 5 is read at byte 20 of the bank, and its value is the offset printed.
        const uint8_t* entry = index.patchBank + 4 * size_t(program);
        out += (out.empty() ? "program " : ", ") + std::to_string(program) + " (patch at byte " +
               std::to_string(player::readLe32(entry)) + ")";
    }
    return out;
}

// The plain form for reading in a terminal. Facts added here belong in printJson too, since --json
// promises the same ones.
void printText(const SongFile& song) {
    const SongIndex& index = song.index;
    std::printf("image          %s, %zu bytes\n", song.name.c_str(), song.size);
    std::printf("ticksPerBeat   %u\n", index.ticksPerBeat);
    std::printf("lengthTicks    %u\n", index.lengthTicks);
    std::printf("tempo records  %u\n", index.tempoList.count);
    uint32_t tick = 0;
    for (uint32_t i = 0; i < index.tempoList.count; ++i) {
        const TempoRecord record = tempoRecord(index.tempoList, i);
        // Records store the distance from the previous one, so absolute ticks come from a running
        // sum: deltas 0, 960 and 480 print as ticks 0, 960 and 1440.
        tick += record.delta;
        std::printf("  tick %u (delta %u): %u us per beat, meter %u/%u, meterAux %u\n", tick, record.delta,
                    record.microsPerBeat, record.numerator, record.denominator, record.meterAux);
    }
    // The column widths here match the formats of the rows below (%7d, %7u, %8u, %6u, then seven
    // times %5u after a space); change them together.
    std::printf("channel   notes programs  bends    c1    c2    c3    c4    c5    c6    c7  patch\n");
    for (int32_t c = 0; c < player::songChannelCount; ++c) {
        const ChannelIndex& channel = index.channels[c];
        std::printf("%7d %7u %8u %6u", c + 1, channel.noteCount, listCount(channel, player::ProgramList),
                    listCount(channel, player::BendList));
        // The seven controller lists follow one another from FirstControllerList, in the order of
        // the columns c1 to c7.
        for (int32_t k = 0; k < 7; ++k)
            std::printf(" %5u", listCount(channel, player::FirstControllerList + k));
        std::printf("  %s\n", patchesOf(index, c).c_str());
    }
    std::printf("globals        %u bytes\n", index.globalsSize);
    std::printf("speech mode    %s\n", speechModeName(player::speechClarity(index)));
    std::printf("patches        %u bytes\n", index.patchSize);
    // Without speech content there are no texts to list, so the plain form ends here; printJson
    // reports the same state as speechFallback.
    if (index.speechContent == nullptr) {
        std::printf("speech         %u bytes: every text is \" \"\n", index.speechSize);
        return;
    }
    std::printf("speech         %u bytes, textCount %u\n", index.speechSize, index.textCount);
    for (uint32_t j = 0; j < index.textCount; ++j)
        std::printf("  text %u: %s\n", j, quoted(index.speechTexts.texts[j]).c_str());
}

// The JSON is put together by hand. Each separator is printed before an element and left out for
// the first, so no list ends in a comma, and free text has to pass through quoted() to stay valid.
void printJson(const SongFile& song) {
    const SongIndex& index = song.index;
    std::printf("{\n  \"image\": %s,\n  \"size\": %zu,\n", quoted(song.name.c_str()).c_str(), song.size);
    std::printf("  \"ticksPerBeat\": %u,\n  \"lengthTicks\": %u,\n  \"tempo\": [", index.ticksPerBeat,
                index.lengthTicks);
    uint32_t tick = 0;
    for (uint32_t i = 0; i < index.tempoList.count; ++i) {
        const TempoRecord record = tempoRecord(index.tempoList, i);
        tick += record.delta;
        std::printf("%s\n    {\"tick\": %u, \"delta\": %u, \"microsPerBeat\": %u, \"numerator\": %u, "
                    "\"denominator\": %u, \"meterAux\": %u}",
                    i == 0 ? "" : ",", tick, record.delta, record.microsPerBeat, record.numerator,
                    record.denominator, record.meterAux);
    }
    // An empty tempo list closes as [] on the same line; otherwise the bracket goes on a line of
    // its own.
    std::printf("%s],\n  \"channels\": [", index.tempoList.count == 0 ? "" : "\n  ");
    for (int32_t c = 0; c < player::songChannelCount; ++c) {
        const ChannelIndex& channel = index.channels[c];
        std::printf(
            "%s\n    {\"channel\": %d, \"notes\": %u, \"programs\": %u, \"bends\": %u, \"controllers\": [",
            c == 0 ? "" : ",", c + 1, channel.noteCount, listCount(channel, player::ProgramList),
            listCount(channel, player::BendList));
        for (int32_t k = 0; k < 7; ++k)
            std::printf("%s%u", k == 0 ? "" : ", ", listCount(channel, player::FirstControllerList + k));
        std::printf("]}");
    }
    std::printf("\n  ],\n  \"globalsSize\": %u,\n  \"speechMode\": \"%s\",\n  \"patchSize\": %u,\n"
                "  \"speechSize\": %u,\n",
                index.globalsSize, speechModeName(player::speechClarity(index)), index.patchSize,
                index.speechSize);
    std::printf("  \"speechFallback\": %s,\n  \"texts\": [",
                index.speechContent == nullptr ? "true" : "false");
    for (uint32_t j = 0; j < index.textCount; ++j)
        std::printf("%s%s", j == 0 ? "" : ", ", quoted(index.speechTexts.texts[j]).c_str());
    std::printf("]\n}\n");
}

} // namespace

void addInfoCommand(CLI::App& app) {
    // CLI11 writes into these fields while parsing, after this function has returned; the copy of
    // the shared pointer held by the callback keeps them alive until then.
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command =
        app.add_subcommand("info", "Print what a song image holds: header, tempo records, list "
                                   "counts per channel, block sizes and texts.");
    command->add_option("image", options->image, "Song image file (default: the built-in song)");
    command->add_flag("--json", options->json, "Print the same facts as JSON");
    command->callback([options] {
        SongFile song;
        loadSongFile(options->image, song);
        if (options->json)
            printJson(song);
        else
            printText(song);
    });
}

} // namespace tools
