// The global parameter block: 22 bytes for the reverb, the global delay, the
// master low and high cut and the master compressor, which synthSetGlobals
// reads. The delay and the compressor blocks have the same layout as the
// channel strip's (see PatchLayout.h). The engine, the song file reader and
// the tests take positions and names from here.
#pragma once

#include "synth/PatchLayout.h"

namespace synth {

namespace globalbyte {
using Comp = patchbyte::Comp;
using Delay = patchbyte::Delay;
using Rev = patchbyte::Rev;

inline constexpr int reverb = 0;
inline constexpr int delay = reverb + Rev::size;
inline constexpr int masterLowCut = delay + Delay::size;
inline constexpr int masterHighCut = masterLowCut + 1;
inline constexpr int compressor = masterHighCut + 1;
inline constexpr int count = compressor + Comp::size;

// Every byte of the block, in byte order: the name a song file gives it, its
// position and its neutral value.
inline constexpr ParamInfo params[] = {
    {"reverb.decay", reverb + Rev::decay, 63},
    {"reverb.brightness", reverb + Rev::brightness, 80},
    {"reverb.low_cut", reverb + Rev::lowCut, 20},
    {"reverb.input", reverb + Rev::input, 64},
    {"delay.wet", delay + Delay::wet, 64},
    {"delay.feedback", delay + Delay::feedback, 64},
    {"delay.left", delay + Delay::left, 0},
    {"delay.right", delay + Delay::right, 0},
    {"delay.rate", delay + Delay::rate, 64},
    {"delay.depth", delay + Delay::depth, 0},
    {"delay.phase", delay + Delay::phase, 64},
    {"master.low_cut", masterLowCut, 0},
    {"master.high_cut", masterHighCut, 127},
    {"compressor.detector", compressor + Comp::detector, 0, paramchoice::of(paramchoice::detectors)},
    {"compressor.stereo", compressor + Comp::stereo, 0, paramchoice::of(paramchoice::stereoModes)},
    {"compressor.makeup", compressor + Comp::makeup, 0, paramchoice::of(paramchoice::switches)},
    {"compressor.lookahead", compressor + Comp::lookahead, 0},
    {"compressor.threshold", compressor + Comp::threshold, 64},
    {"compressor.ratio", compressor + Comp::ratio, 0},
    {"compressor.attack", compressor + Comp::attack, 64},
    {"compressor.release", compressor + Comp::release, 64},
    {"compressor.gain", compressor + Comp::gain, 64},
};
} // namespace globalbyte

static_assert(namesEveryByteInOrder(globalbyte::params, int(std::size(globalbyte::params)),
                                    globalbyte::count));

// The byte after the effect bytes, when a song's block holds it, chooses how
// channel 16 speaks (synthSetSpeechClarity); a shorter block means speechExact.
// Readers ignore bytes past the ones they know.
inline constexpr int32_t speechClarityByte = globalbyte::count;
inline constexpr int32_t speechExact = 0; // the speech as it always was, sample for sample
inline constexpr int32_t speechClear = 1; // glides into and out of consonants, brighter fricatives
inline constexpr int32_t speechClarityMax = speechClear;

} // namespace synth
