// A song folder as the instrument plays it: the image that `songtool build`
// would write, compiled in memory, with what the audio thread needs ready to
// use. A LoadedSong is made on the loader thread and never changes after it is
// handed to the audio thread, which only reads it (the speech texts are the
// one exception: see adoptTexts).
#pragma once

#include "player/SongImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lv2 {

struct SongTexts {
    std::array<std::string, player::speechTextCount> strings;
    player::SpeechTextTable table{}; // points into strings; null where the image has no text

    bool sameAs(const SongTexts& other) const; // no allocation: the audio thread compares
};

struct LoadedSong {
    std::string folder;
    std::vector<uint8_t> image;
    player::SongIndex index{};
    std::array<uint8_t, synth::globalbyte::count> globals{};
    std::unique_ptr<SongTexts> texts;
    // Programs whose patch lies whole inside the bank (the image check covers
    // only those the song's own lists select; a keyboard may ask for any).
    std::array<bool, 128> playable{};
};

// Builds the folder. On failure returns null and fills `error` with one line;
// `warnings` receives the build's warnings either way.
std::unique_ptr<LoadedSong> loadSongFolder(const std::string& folder, std::string& error,
                                           std::vector<std::string>& warnings);

// The programs of a bank that have a whole patch with a polyphony of at least 1.
std::array<bool, 128> playablePrograms(const uint8_t* bank, uint32_t bankSize);

} // namespace lv2
