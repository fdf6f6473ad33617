// First-order DC blocker with its corner near 20 Hz at every rate.
//
// Sits after each voice's distortion, twice in every channel strip and on the
// master mix. Besides offsets from asymmetric waveforms and distortion bias it
// removes the denormal guard that voices and effects add, and it flushes its
// own decaying tail to exact zero by adding and taking away that guard, so a
// silent chain settles on zeros rather than on denormal numbers. One type
// serves mono (the left state pair) and stereo; the coefficient comes from the
// rate constants the engine hands over once.
#pragma once

#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/SidePair.h"

#include <cstdint>

namespace synth {

// One side's sample, or a vector of sides (every lane the same operations).
// Adding and taking away the guard in single precision rounds magnitudes of
// about 2^-42 and below to exact zero, so a decaying tail ends in zeros
// instead of lingering at denormal magnitudes. This relies on strict float
// evaluation (no fast-math), which the build guarantees.
template <class T> inline T dcFilterStep(T x, T& lastIn, T& lastOut, T r) {
    T y = x - lastIn + r * lastOut;
    y = (y + dsp::denormalGuard) - dsp::denormalGuard;
    lastIn = x;
    lastOut = y;
    return y;
}

struct DcFilter {
    float lastInLeft; // also the mono state
    float lastOutLeft;
    float lastInRight;
    float lastOutRight;
    float coefficient; // 1 - 126 / rate

    void setRate(const dsp::RateConstants& rates) { coefficient = rates.dcCoefficient; }

    // Clears the state; the coefficient stays.
    void reset();

    // n samples; in may equal out.
    void processMono(const float* in, float* out, int32_t n);

    // n interleaved frames; the sides run independently. in may equal out.
    void processStereo(const float* in, float* out, int32_t n);

    // Both sides' state as side pairs, for a frame loop of the caller's own:
    // take it, step it frame by frame, keep it.
    struct Sides {
        SidePair lastIn, lastOut, r;
        SidePair step(SidePair x) { return dcFilterStep(x, lastIn, lastOut, r); }
    };
    Sides sides() const {
        return {sidePair(lastInLeft, lastInRight), sidePair(lastOutLeft, lastOutRight),
                SidePair{} + coefficient};
    }
    void keep(const Sides& s) {
        lastInLeft = s.lastIn[0];
        lastOutLeft = s.lastOut[0];
        lastInRight = s.lastIn[1];
        lastOutRight = s.lastOut[1];
    }
};

} // namespace synth
