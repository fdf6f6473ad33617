// The song-wide reverberator: two Schroeder-type networks, one per output
// side, fed by the same mono send bus and added to the stereo mix.
//
// Each network has four parallel combs with a one-pole lowpass in the loop
// (the tail's brightness) and alternating input polarity, so that a constant
// input largely cancels in their sum; then two allpasses in series and a
// one-pole low cut. The two sides differ only in their line lengths, which are
// fixed in samples, so the twelve lines live inside the unit. Decay gains are
// raised to the power of the rate scale, which keeps the tail's length in
// seconds at any rate.
//
// A tail that decays into the denormal range would slow every later sample
// down, so a block whose arithmetic produces a result below the normal float
// range ends by clearing the tail (see Reverb.cpp for how that is observed).
#pragma once

#include "dsp/RateConstants.h"

#include <cstdint>

namespace synth {

struct Reverb {
    static constexpr int32_t lineCount = 12;
    // Left combs 1-4, left allpasses 1-2, then the same for the right side.
    static constexpr int32_t lineLengths[lineCount] = {1309, 1635, 1811, 1926, 220, 74,
                                                       1327, 1631, 1833, 1901, 205, 77};
    static constexpr int32_t lineStorage = 1309 + 1635 + 1811 + 1926 + 220 + 74 + //
                                           1327 + 1631 + 1833 + 1901 + 205 + 77;

    float gains[6];  // feedback of combs 1-4 and allpasses 1-2, both sides
    float inputGain; // applied to the send bus
    float damping;   // lowpass coefficient inside each comb (1 = none)
    float lowCut;    // output low-cut coefficient (0 = off)
    float rateScale; // 44100 / rate, from setRate
    int32_t positions[lineCount];
    float combState[8]; // left combs 1-4, then right combs 1-4
    float outState[2];  // low-cut state, left then right
    float lines[lineStorage];

    // Zeroes the whole unit.
    void setRate(const dsp::RateConstants& rates) { rateScale = rates.rateScale; }

    void reset();
    // Four values 0..128: decay speed, brightness (0 silences), output low
    // cut (0 off), input level.
    void setParams(const float* s);
    // Reads n samples of the send bus and adds the output to an interleaved
    // stereo mix.
    void process(const float* send, float* stereoMix, int32_t n);
    // Wipes the tail (positions, states, lines) and keeps the settings.
    void clearState();
};

// The reverb's lane loops of one instruction set (see ReverbKernel.h).
struct ReverbKernels {
    bool (*input)(const float* send, float gain, float* input, int32_t n);
    bool (*combs)(const float* input, float* table, const float* gains, float damping, float* state,
                  int32_t n);
    bool (*allpass)(float* z, float* x, int32_t m, float g);
    bool (*lowCutOut)(const float* const* a, const float* const* low, float lowCut, float* mix, int32_t n);
};

// The AVX2 build's (only called where the processor has it).
const ReverbKernels& reverbKernelsAvx2();

} // namespace synth
