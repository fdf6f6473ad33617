// The AVX2 build of the oscillator's vector loops.
#include "synth/units/OscillatorLanes.h"

#include "dsp/Numeric.h"
#include "synth/units/Oscillator.h"
#include "synth/units/SimdPath.h"

#include <cstdint>
#include <immintrin.h>

namespace synth {

using namespace dsp;

namespace {
#include "synth/units/OscillatorKernel.h"
} // namespace

// The oscillator is const here, so the phase after n samples is only returned and the caller must
// store it, as Oscillator::render does.
uint32_t renderShapesAvx2(const Oscillator& o, float* buffer, int32_t n) {
    const UpperHalvesClearedOnExit clearOnExit;
#if defined(__AVX2__)
    constexpr int width = 8;
#else
    // Width only moves the split between vectors and scalar tail: 22 samples leave 6 for the tail
    // at width 8, 2 at width 4.
    constexpr int width = 4;
#endif
    return shapeLanesOfMode<width>(o.mode & 7, shapeConstants(o), buffer, n, o.phase, o.phaseStep,
                                   o.threshold, (o.ring & 1) != 0);
}

void renderNoiseSignalsAvx2(Oscillator* const* oscillators, int32_t count, int32_t n, float* signals) {
    const UpperHalvesClearedOnExit clearOnExit;
#if defined(__AVX2__)
    // Nine oscillators take (9 + 7) / 8 = 2 vectors here; more than 16 would match no case and
    // render nothing.
    noiseLanesOfCount<8>(oscillators, count, n, signals);
#else
    noiseLanesOfCount<4>(oscillators, count, n, signals);
#endif
}

} // namespace synth
