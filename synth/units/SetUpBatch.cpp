/*
 * Queues oscillators and filters with their exponents, holding bare pointers, so a unit must stay
 * alive until the run that finishes it.
 */
#include "synth/units/SetUpBatch.h"

#include "dsp/Numeric.h"
#include "synth/units/Filter.h"
#include "synth/units/Oscillator.h"

namespace synth {

void SetUpBatch::addOscillator(Oscillator* o, float argument) {
    // Running empties both lists, so the index below restarts at 0.
    if (oscillatorCount == capacity) run();
    oscillators[oscillatorCount] = o;
    octaves[oscillatorCount++] = argument;
}

void SetUpBatch::addFilter(Filter* f, float argument) {
    if (filterCount == capacity) run();
    filters[filterCount] = f;
    cutoffs[filterCount++] = argument;
}

void SetUpBatch::run() {
    float powers[capacity];
    dsp::pow2Many(octaves, powers, oscillatorCount);
    for (int32_t i = 0; i < oscillatorCount; ++i) oscillators[i]->finishRetune(powers[i]);
    // Overwrites powers, so the oscillators must have taken theirs by now.
    dsp::pow2Many(cutoffs, powers, filterCount);
    for (int32_t i = 0; i < filterCount; ++i) filters[i]->finishSetUp(powers[i]);
    oscillatorCount = 0;
    filterCount = 0;
}

} // namespace synth
