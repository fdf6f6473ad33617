// Multi-mode insert stage of every voice (mono) and every channel (stereo).
//
// Modes, used modulo 16: 0 off, 1 arctangent shaper, 2 hard clipper, 3 bit
// crusher with an XOR mask, 4 sample-and-hold rate reducer, 5..11 the Filter
// modes 1..7. Modes 12..15 have no sound of their own and act as off. The
// shaper, clipper and crusher are memoryless; the rate reducer uses the carry
// of a 32-bit accumulator. Set-up never clears state, so held samples and
// filter memories carry across mode changes.
#pragma once

#include "synth/units/Filter.h"
#include "synth/units/InputMemo.h"

#include <cstdint>

namespace synth {

struct Distortion {
    int32_t mode;       // used modulo 16
    float drive;        // input gain, 0.25 .. 64 (set in the shaper, clipper and crusher modes)
    float outGain;      // shaper and clipper output gain
    float bias;         // shaper and clipper offset after the drive
    float crushScale;   // crusher input scale
    int32_t crushStep;  // crusher quantum
    int32_t crushMask;  // crusher XOR mask
    uint32_t holdPhase; // rate reducer accumulator
    uint32_t holdStep;  // rate reducer increment per frame
    float heldLeft;     // held sample (mono, or left)
    float heldRight;    // held right sample
    Filter filterA;     // filter modes: mono, or left (or both sides for the four-pole kinds)
    Filter filterB;     // filter modes: right side of the two-pole kinds
    InputMemo<4> setUp; // the parameters of the last setParams

    // Clears the held samples, the accumulator and both filters; parameters stay.
    void setRate(const dsp::RateConstants& rates) {
        filterA.setRate(rates);
        filterB.setRate(rates);
    }

    void reset();

    // Four parameters (mode, drive, amount, color), 0..128. With a batch the
    // filter modes' cutoffs are finished when the batch runs.
    void setParams(const float* p, SetUpBatch* batch = nullptr);

    // Whether the mode is one of the filter modes, which run filterA (stride 1) on mono input.
    bool hasFilter() const {
        const int32_t m = mode & 15;
        return m >= 5 && m <= 11;
    }

    // n mono samples in place.
    void processMono(float* buf, int32_t n);

    // n interleaved stereo frames (2n floats) in place.
    void processStereo(float* buf, int32_t n);
};

// The arctangent shaper, buf[i] = fastAtan(buf[i] * drive + bias) * outGain,
// in AVX2 vectors (only called where the processor has AVX2).
void shapeBufferAvx2(float* buf, int32_t count, float drive, float bias, float outGain);

} // namespace synth
