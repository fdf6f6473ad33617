// Where the LFOs' sample-and-hold seeds come from.
//
// By default a seed is the low 32 bits of the processor's cycle counter at the
// moment of the LFO reset, so every run sounds a little different. Tests and
// the render tool's --seed switch to a fixed sequence instead, which makes two
// renders of one song identical.
#pragma once

#include <cstdint>

namespace dsp {

uint32_t nextLfoSeed();

// From now on seeds follow a fixed sequence that starts from `start`.
void useFixedSeeds(uint32_t start);

// Back to the cycle counter.
void useCycleCounterSeeds();

} // namespace dsp
