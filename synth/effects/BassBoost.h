// Low shelf with a fixed 150 Hz corner that raises the bass of a channel by
// 0 to +12 dB (gain A^2 at 0 Hz, A = 2^(p/128); 1 at Nyquist).
//
// Direct form I with coefficients divided by a0 in advance, recomputed at
// every block start while the unit is on (the corner's sine and cosine come
// from the rate constants). A parameter that rounds to 0 bypasses the unit
// exactly and freezes its states, so switching it on again resumes from where
// it stopped.
#pragma once

#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/SidePair.h"

#include <cstdint>

namespace synth {

// One side's sample of an active BassBoost (b holds its a1, a2, b0, b1, b2),
// with that side's four states (or a vector of sides with theirs, every
// lane the same operations).
// The guard stays in the signal; the strip's DC filter further on removes it.
template <class Coefficients, class T>
inline T bassBoostStep(const Coefficients& b, T x, T& x1, T& x2, T& y1, T& y2) {
    const T xg = x + dsp::denormalGuard;
    const T y = xg * b.b0 + ((x1 * b.b1 - y1 * b.a1) + (x2 * b.b2 - y2 * b.a2));
    x2 = x1;
    x1 = xg;
    y2 = y1;
    y1 = y;
    return y;
}

struct BassBoost {
    int32_t amount; // parameter rounded to the nearest integer; 0 bypasses
    float a1;
    float a2;
    float b0;
    float b1;
    float b2;
    float x1[2];    // per side: previous input
    float x2[2];    // input before that
    float y1[2];    // previous output
    float y2[2];    // output before that
    float shelfSin; // sin and cos of the corner (150 Hz) at the rate, from setRate
    float shelfCos;

    // Nothing to do: the unit starts from the zero its owner cleared it to.
    void setRate(const dsp::RateConstants& rates) {
        shelfSin = rates.shelfSin;
        shelfCos = rates.shelfCos;
    }

    void reset();
    // One value 0..128: the boost amount.
    void setParams(float p);
    // Filters an interleaved stereo buffer in place.
    void process(float* stereo, int32_t n);

    // The coefficients and both sides' states as side pairs, for a frame
    // loop of the caller's own (the unit on): take them, step them frame by
    // frame, keep them. Held apart from the unit, so that stores into a
    // buffer cannot change them.
    struct Sides {
        float a1, a2, b0, b1, b2;
        SidePair x1, x2, y1, y2;
        SidePair step(SidePair x) { return bassBoostStep(*this, x, x1, x2, y1, y2); }
    };
    Sides sides() const {
        return {a1,
                a2,
                b0,
                b1,
                b2,
                sidePair(x1[0], x1[1]),
                sidePair(x2[0], x2[1]),
                sidePair(y1[0], y1[1]),
                sidePair(y2[0], y2[1])};
    }
    void keep(const Sides& s) {
        for (int side = 0; side < 2; ++side) {
            x1[side] = s.x1[side];
            x2[side] = s.x2[side];
            y1[side] = s.y1[side];
            y2[side] = s.y2[side];
        }
    }
};

} // namespace synth
