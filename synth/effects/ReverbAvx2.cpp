// The AVX2 build of the reverb's lane loops: this source alone is compiled
// for AVX2 (without FMA), and it is only called where the processor has it.
#include "synth/effects/Reverb.h"

// The kernel header's own includes come first, outside the unnamed namespace.
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/SimdPath.h"

#include <cstdint>

namespace synth {

namespace {
#include "synth/effects/ReverbKernel.h"

#if defined(__AVX2__)
constexpr ReverbKernels avx2Kernels = reverbKernels<8>();
#else
// A build without the AVX2 source flags never selects the AVX2 path.
constexpr ReverbKernels avx2Kernels = reverbKernels<4>();
#endif
} // namespace

const ReverbKernels& reverbKernelsAvx2() {
    return avx2Kernels;
}

} // namespace synth
