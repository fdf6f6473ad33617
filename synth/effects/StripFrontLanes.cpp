#include "synth/effects/StripFrontLanes.h"

#include "synth/units/SimdPath.h"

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

using Vector = stdx::native_simd<float>; // four lanes with SSE2

const StripFrontLaneKernels sse2Kernels = stripFrontLaneKernels<Vector>();

} // namespace

const StripFrontLaneKernels& stripFrontLaneKernelsSse2() {
    return sse2Kernels;
}

void processStripFrontJobs(const StripFrontJob* jobs, int32_t count, int32_t n) {
    const SimdPath path = simdPath();
    if (path == SimdPath::scalar) {
        for (int32_t j = 0; j < count; ++j)
            jobs[j].compressor->processBetween(jobs[j].stereo, n, *jobs[j].dc, *jobs[j].boost);
        return;
    }
    // A call whose compressors are all on and of one detector mode runs that
    // mode alone, one whose compressors are all off runs none; any other
    // runs every detector in each lane and keeps its own (sorting the
    // channels into calls by mode would leave channels alone, which cost
    // more). A channel left alone runs its scalar pass.
    const StripFrontLaneKernels& kernels = path == SimdPath::avx2 ? stripFrontLaneKernelsAvx2() : sse2Kernels;
    for (int32_t first = 0; first < count; first += kernels.lanes) {
        const int32_t used = count - first < kernels.lanes ? count - first : kernels.lanes;
        const StripFrontJob* part = jobs + first;
        if (used == 1) {
            part->compressor->processBetween(part->stereo, n, *part->dc, *part->boost);
            continue;
        }
        const int32_t mode = part[0].compressor->mode;
        bool oneMode = true, allOff = true, anyBoost = false;
        for (int32_t j = 0; j < used; ++j) {
            const int32_t m = part[j].compressor->mode;
            oneMode = oneMode && m == mode && (m & 4) == 0;
            allOff = allOff && (m & 4) != 0;
            anyBoost = anyBoost || part[j].boost->amount != 0;
        }
        const int32_t b = anyBoost ? 1 : 0;
        if (oneMode)
            kernels.run[mode & 3][b](part, used, n);
        else if (allOff)
            kernels.off[b](part, used, n);
        else
            kernels.mixed[b](part, used, n);
    }
}

} // namespace synth
