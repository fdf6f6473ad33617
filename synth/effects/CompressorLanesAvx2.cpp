// The AVX2 build of the compressor lane kernels: this source alone is
// compiled for AVX2 (without FMA), and it is only called where the processor
// has it.
#include "synth/effects/CompressorLanes.h"

#if defined(__AVX2__)
// The kernel headers' own includes come first, outside the unnamed namespace.
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/FilterLanes.h"
#include "synth/units/SimdPath.h"

#include <cmath>
#include <experimental/simd>

namespace synth {

using namespace dsp;

namespace {

#include "synth/units/FilterLanesKernel.h"

#include "synth/effects/CompressorLanesKernel.h"

using Vector = stdx::native_simd<float>; // eight lanes with AVX2

const CompressorLaneKernels avx2Kernels = compressorLaneKernels<Vector>();

} // namespace

const CompressorLaneKernels& compressorLaneKernelsAvx2() {
    return avx2Kernels;
}
#else
namespace synth {

// A build without the AVX2 source flags never selects the AVX2 path.
const CompressorLaneKernels& compressorLaneKernelsAvx2() {
    return compressorLaneKernelsSse2();
}
#endif

} // namespace synth
