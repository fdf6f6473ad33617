// The AVX2 build of a voice's pan into its channel's mix: this source alone
// is compiled for AVX2 (without FMA), and it is only called where the
// processor has it.
#include "synth/Voice.h"
#include "synth/units/SimdPath.h"

// The kernel header's own includes come first, outside the unnamed namespace.
#include "dsp/Numeric.h"

#include <cstdint>

namespace synth {

namespace {
#include "synth/VoicePanKernel.h"
} // namespace

void panVoiceAvx2(const float* voice, float* mix, float left, float right, int32_t n) {
    const UpperHalvesClearedOnExit clearOnExit;
#if defined(__AVX2__)
    panVoiceLanes<8>(voice, mix, left, right, n);
#else
    panVoiceLanes<4>(voice, mix, left, right, n);
#endif
}

} // namespace synth
