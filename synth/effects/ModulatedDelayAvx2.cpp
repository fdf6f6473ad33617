// The AVX2 build of the modulated delay's frame loops: this source alone is
// compiled for AVX2 (without FMA), and it is only called where the processor
// has it.
#include "synth/effects/ModulatedDelay.h"

// The kernel header's own includes come first, outside the unnamed namespace.
#include "dsp/Numeric.h"
#include "synth/units/DcFilter.h"
#include "synth/units/SidePair.h"
#include "synth/units/SimdPath.h"

#include <cstdint>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace synth {

namespace {
#include "synth/effects/ModulatedDelayKernel.h"

#if defined(__AVX2__)
constexpr ModulatedDelayKernels avx2Kernels = modulatedDelayKernels<8>();
#else
// A build without the AVX2 source flags never selects the AVX2 path.
constexpr ModulatedDelayKernels avx2Kernels = modulatedDelayKernels<4>();
#endif
} // namespace

const ModulatedDelayKernels& modulatedDelayKernelsAvx2() {
    return avx2Kernels;
}

} // namespace synth
