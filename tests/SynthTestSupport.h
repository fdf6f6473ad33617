// Shared helpers for engine tests: an instance on the heap, event streams
// from byte lists, and a set of global parameters that keeps the master bus
// out of the way (reverb, global delay and master compressor off, no high
// cut, lowest low cut).
#pragma once

#include "dsp/SeedSource.h"
#include "synth/Synth.h"
#include "synth/SynthInstance.h"
#include "tests/PatchBuilder.h"

#include <initializer_list>
#include <memory>
#include <vector>

using namespace dsp;
using namespace speech;
using namespace synth;

inline std::unique_ptr<SynthInstance> makeInstance() {
    return std::make_unique<SynthInstance>();
}

// Sends the bytes as one stream, with the end byte appended.
inline void sendEvents(SynthInstance* s, std::initializer_list<int> bytes) {
    std::vector<uint8_t> stream;
    for (int b : bytes) stream.push_back(static_cast<uint8_t>(b));
    stream.push_back(endOfStream);
    synthProcessEvents(s, stream.data());
}

struct GlobalBytes {
    uint8_t bytes[23] = {};
    GlobalBytes() {
        bytes[0] = 63; // reverb decay
        bytes[1] = 0;  // no damping path: the reverb adds nothing
        bytes[4] = 64; // global delay off
        bytes[5] = 64;
        bytes[10] = 64;
        bytes[11] = 0;   // lowest low cut
        bytes[12] = 127; // no high cut
        bytes[13] = 0;   // master compressor off
        bytes[21] = 64;
    }
};

inline std::vector<float> renderInterleaved(SynthInstance* s, int32_t frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    synthRender(s, out.data(), frames, nullptr, 0);
    return out;
}
