// The authoring inputs: MIDI files, scores, patch TOML and song manifests.
// Bad input must end in an AuthoringError (any other exception or a crash is
// a finding), and whatever the tools accept must make a song image that the
// checked loader accepts too.
//
// Input: byte 0 picks the reader (bits 0-1), the rest is the file.
#include "authoring/MidiFile.h"
#include "authoring/MidiToSong.h"
#include "authoring/PatchFile.h"
#include "authoring/ScoreFile.h"
#include "authoring/SongImageWriter.h"
#include "authoring/SongSource.h"
#include "fuzz/ImageCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace authoring;
using namespace fuzz;

namespace {

enum Reader { Midi = 0, Score = 1, PatchToml = 2, Manifest = 3 };

// A bank in which every program plays the given patch.
std::vector<uint8_t> bankOf(const Patch& patch) {
    return buildPatchBank(std::vector<const Patch*>(128, &patch));
}

const Patch& defaultPatch() {
    static const Patch patch = [] {
        Patch p;
        p.params = defaultPatchParams();
        return p;
    }();
    return patch;
}

void expectAccepted(const SongData& song, const char* reader) {
    const std::vector<uint8_t> image = writeSongImage(song);
    std::string error;
    if (!imageAccepted(image, error)) {
        std::fprintf(stderr, "authoring_fuzz: the %s reader made an image the loader refuses: %s\n", reader,
                     error.c_str());
        std::abort();
    }
}

// Built once: the readers never change it, and a bank is large enough that
// making it for every input would cost more than the readers themselves.
const std::vector<uint8_t>& defaultBank() {
    static const std::vector<uint8_t> bank = bankOf(defaultPatch());
    return bank;
}

void fromMidi(const MidiFile& midi, const char* reader) {
    SongData song;
    Warnings warnings;
    songFromMidi(midi, song, warnings);
    song.globals = defaultGlobals();
    song.patchBank = defaultBank();
    expectAccepted(song, reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const std::string text(bytes.begin(), bytes.end());
    try {
        switch (data[0] & 3) {
        case Midi:
            fromMidi(parseMidiFile(bytes, "fuzz.mid"), "MIDI");
            break;
        case Score:
            fromMidi(compileScore(text, "fuzz.txt"), "score");
            break;
        case PatchToml: {
            const PatchSet set = parsePatchText(text, "fuzz.toml");
            for (const Patch& patch : set.patches) {
                SongData song;
                song.globals = defaultGlobals();
                song.channels[0].notes = {{0, 60, 100}, {10, 60, 0}};
                song.patchBank = bankOf(patch);
                expectAccepted(song, "patch");
            }
            break;
        }
        default: {
            const SongSettings settings = parseSongSettings(text, "song.toml");
            SongData song;
            song.globals = settings.globals;
            song.texts = settings.texts;
            song.patchBank = defaultBank();
            expectAccepted(song, "manifest");
            break;
        }
        }
    } catch (const AuthoringError&) {
        // the expected answer to bad input
    }
    return 0;
}
