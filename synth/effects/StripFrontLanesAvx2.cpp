// The AVX2 build of the strip-front lane kernels: this source alone is
// compiled for AVX2 (without FMA), and it is only called where the processor
// has it.
#include "synth/effects/StripFrontLanes.h"

#if defined(__AVX2__)
// The kernel headers' own includes come first, outside the unnamed namespace.
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/effects/CompressorLanes.h"
#include "synth/units/FilterLanes.h"

#include <cmath>
#include <experimental/simd>

namespace synth {

using namespace dsp;

namespace {

#include "synth/units/FilterLanesKernel.h"

#include "synth/effects/CompressorLanesKernel.h"

#include "synth/effects/StripFrontLanesKernel.h"

using Vector = stdx::native_simd<float>; // eight lanes with AVX2

const StripFrontLaneKernels avx2Kernels = stripFrontLaneKernels<Vector>();

} // namespace

const StripFrontLaneKernels& stripFrontLaneKernelsAvx2() {
    return avx2Kernels;
}
#else
namespace synth {

// A build without the AVX2 source flags never selects the AVX2 path.
const StripFrontLaneKernels& stripFrontLaneKernelsAvx2() {
    return stripFrontLaneKernelsSse2();
}
#endif

} // namespace synth
