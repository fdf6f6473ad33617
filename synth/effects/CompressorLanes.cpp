#include "synth/effects/CompressorLanes.h"

#include "synth/units/SimdPath.h"

// The kernel headers' own includes come first, outside the unnamed namespace.
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/FilterLanes.h"

#include <cmath>
#include <experimental/simd>

namespace synth {

using namespace dsp;

namespace {

#include "synth/units/FilterLanesKernel.h"

#include "synth/effects/CompressorLanesKernel.h"

using Vector = stdx::native_simd<float>; // four lanes with SSE2

const CompressorLaneKernels sse2Kernels = compressorLaneKernels<Vector>();

} // namespace

const CompressorLaneKernels& compressorLaneKernelsSse2() {
    return sse2Kernels;
}

void processCompressorJobs(const CompressorJob* jobs, int32_t count, int32_t n) {
    const SimdPath path = simdPath();
    if (path == SimdPath::scalar) {
        for (int32_t j = 0; j < count; ++j) jobs[j].unit->process(jobs[j].stereo, n);
        return;
    }
    // The units of one detector mode share calls; those that their mode
    // leaves alone share one in which every lane runs both detectors, and a
    // unit left alone still runs its scalar loop, which keeps both sides'
    // chains going at once.
    const CompressorLaneKernels& kernels = path == SimdPath::avx2 ? compressorLaneKernelsAvx2() : sse2Kernels;
    CompressorJob alone[compressorLaneCapacity];
    int32_t aloneCount = 0;
    const auto flushAlone = [&] {
        if (aloneCount == 1)
            alone[0].unit->process(alone[0].stereo, n);
        else if (aloneCount > 1)
            kernels.mixed(alone, aloneCount, n);
        aloneCount = 0;
    };
    for (int32_t mode = 0; mode < 4; ++mode) {
        CompressorJob group[compressorLaneCapacity];
        int32_t used = 0;
        for (int32_t j = 0; j < count; ++j) {
            const int32_t m = jobs[j].unit->mode;
            if ((m & 4) != 0 || (m & 3) != mode) continue;
            group[used++] = jobs[j];
            if (used == kernels.lanes) {
                kernels.run[mode](group, used, n);
                used = 0;
            }
        }
        if (used == 1) {
            alone[aloneCount++] = group[0];
            if (aloneCount == kernels.lanes) flushAlone();
        } else if (used > 1) {
            kernels.run[mode](group, used, n);
        }
    }
    flushAlone();
}

} // namespace synth
