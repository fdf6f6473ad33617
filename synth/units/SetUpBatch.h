// The powers of two of many units' set-ups, computed side by side.
//
// At each block start every sounding voice converts its parameters, and with
// a vibrato or a swept cutoff most of its oscillators and filters need a new
// power of two: a chain of a few dozen dependent operations each, which the
// processor mostly waits on when the set-ups run one after the other. A unit
// handed a batch only notes its argument here; once every voice has had its
// turn, run computes all the powers in one loop (pow2Many), where the chains
// overlap, and hands each unit its own to finish the set-up. Each unit then
// holds exactly the values its own set-up would have written, as long as
// nothing reads them in between (nothing does: the block's rendering comes
// after the control work).
#pragma once

#include <cstdint>

namespace synth {

struct Oscillator;
struct Filter;

struct SetUpBatch {
    // Room for the three oscillators and four filters (two of its own, two
    // of its distortion) of 64 voices; a full list runs early.
    static constexpr int32_t capacity = 256;

    Oscillator* oscillators[capacity];
    float octaves[capacity]; // the argument of each oscillator's pitch power
    int32_t oscillatorCount = 0;
    Filter* filters[capacity];
    float cutoffs[capacity]; // the argument of each filter's cutoff power
    int32_t filterCount = 0;

    void addOscillator(Oscillator* o, float argument);
    void addFilter(Filter* f, float argument);

    // Every noted power, then each unit's finish; the lists are empty afterwards.
    void run();
};

} // namespace synth
