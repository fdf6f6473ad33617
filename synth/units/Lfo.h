// Control-rate low-frequency oscillator, a modulation source.
//
// Five shapes (saw, triangle, square, sine, sample-and-hold), three polarities,
// optional restart at a start phase on note on, and a one-shot mode that parks
// the phase at the cycle's end. Output is in parameter units (the amplitude is
// used unscaled) so a modulation entry can add it straight onto a parameter.
// The sample-and-hold seed comes from the seed source, which is the cycle
// counter unless a caller asked for a reproducible sequence.
#pragma once

#include "synth/units/InputMemo.h"

#include <cstdint>

namespace synth {

struct Lfo {
    float output;        // in parameter units
    int32_t mode;        // shape, used modulo 8: 0 saw, 1 triangle, 2 square, 3 sine, 4 sample and hold,
                         // 5..7 saw
    int32_t keySync;     // non-zero: restart at note on
    int32_t oneShot;     // non-zero: stop at the end of the cycle
    uint32_t phaseStep;  // per tick
    uint32_t phase;      // one cycle per 2^32
    uint32_t startPhase; // phase set at a synced note on
    float scale;         // amplitude with the polarity's sign
    float offset;        // -amplitude / 2 when bipolar, else 0
    uint32_t seed;       // sample-and-hold generator state
    uint32_t lastPhase;  // phase seen at the previous tick, for sample-and-hold wrap detection
    InputMemo<7> setUp;  // the parameters of the last setParams

    // Phase to 0 and a fresh random seed; parameters keep their values.
    void reset();

    // Seven parameters (shape, key sync, one shot, rate, start phase, polarity, amplitude), 0..128.
    void setParams(const float* p);

    // Restarts the phase when key sync is on.
    void noteOn();

    // One control step: output from the current phase, then advance.
    void tick();
};

} // namespace synth
