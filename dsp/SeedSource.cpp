/*
 * Hands out seeds from one of two sources, picked by a process-wide flag that every caller shares.
 */
#include "dsp/SeedSource.h"

#include "dsp/Numeric.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace dsp {

namespace {
bool fixedSeeds = false;
uint32_t fixedState = 0;

uint32_t cycleCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<uint32_t>(__rdtsc());
#else
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}
} // namespace

uint32_t nextLfoSeed() {
    if (!fixedSeeds) return cycleCounter();
    // The state is handed out before it advances, so after useFixedSeeds(1) the first seed is 1
    // and the next 1103947680.
    uint32_t seed = fixedState;
    fixedState = lcgNext(fixedState);
    return seed;
}

void useFixedSeeds(uint32_t start) {
    fixedSeeds = true;
    fixedState = start;
}

void useCycleCounterSeeds() {
    fixedSeeds = false;
}

} // namespace dsp
