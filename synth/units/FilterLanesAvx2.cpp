// The AVX2 build of the filter lane kernels: this source alone is compiled
// for AVX2 (without FMA), and it is only called where the processor has it.
#include "synth/units/FilterLanes.h"

#if defined(__AVX2__)
// The kernel header's own includes come first, outside the unnamed namespace.
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/SimdPath.h"

#include <cstddef>
#include <experimental/simd>

namespace synth {

using namespace dsp;

namespace {

#include "synth/units/FilterLanesKernel.h"

using Vector = stdx::native_simd<float>; // eight lanes with AVX2

const FilterLaneKernels avx2Kernels{static_cast<int32_t>(Vector::size()) * 4,
                                    filterLaneTable<Vector>(),
                                    dcStereoFewestLanes<Vector>,
                                    dcRampLanes<Vector>,
                                    levelFewestLanes<Vector>,
                                    bassBoostFewestLanes<Vector>};

} // namespace

const FilterLaneKernels& filterLaneKernelsAvx2() {
    return avx2Kernels;
}
#else
namespace synth {

// A build without the AVX2 source flags never selects the AVX2 path.
const FilterLaneKernels& filterLaneKernelsAvx2() {
    return filterLaneKernelsSse2();
}
#endif

} // namespace synth
