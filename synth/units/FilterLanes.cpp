/*
 * Runs batches of independent filter, ramp, meter and bass boost jobs, several per call, through
 * vector kernels chosen by simdPath(). The entry points share one pattern: on the scalar path they
 * loop over the jobs in order, otherwise they cut the list into pieces no larger than a kernel
 * accepts. Stereo jobs occupy two lanes each, so their pieces hold half the kernel set's lanes.
 * The voice filters need more care, since their kernels are picked by how many vectors of each
 * family have been gathered.
 */
#include "synth/units/FilterLanes.h"

#include "synth/units/SimdPath.h"

// The kernel header's own includes come first, outside the unnamed namespace.
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"

#include <cmath>
#include <cstddef>
#include <experimental/simd>

namespace synth {

using namespace dsp;

namespace {

#include "synth/units/FilterLanesKernel.h"

using Vector = stdx::native_simd<float>; // four lanes with SSE2

// Four lanes times four vectors make 16 here, so the stereo kernels of this set take up to eight
// jobs a call.
const FilterLaneKernels sse2Kernels{static_cast<int32_t>(Vector::size()) * 4,
                                    filterLaneTable<Vector>(),
                                    dcStereoFewestLanes<Vector>,
                                    dcRampLanes<Vector>,
                                    levelFewestLanes<Vector>,
                                    bassBoostFewestLanes<Vector>};

enum Family { bypass, twoPole, fourPole };

// Masks the mode as Filter::process does, so both agree on which structure runs: 8 is bypass
// again, and 14 is four-pole like 6.
Family familyOf(const Filter& f) {
    const int32_t m = f.mode & 7;
    return m == 0 ? bypass : m < 6 ? twoPole : fourPole;
}

} // namespace

const FilterLaneKernels& filterLaneKernelsSse2() {
    return sse2Kernels;
}

void processStereoDcJobs(const DcJob* jobs, int32_t count, int32_t n) {
    const SimdPath path = simdPath();
    // A lone job would fill just two lanes, so it takes the scalar code too.
    if (path == SimdPath::scalar || count == 1) {
        for (int32_t j = 0; j < count; ++j) jobs[j].filter->processStereo(jobs[j].in, jobs[j].out, n);
        return;
    }
    const FilterLaneKernels& kernels = path == SimdPath::avx2 ? filterLaneKernelsAvx2() : sse2Kernels;
    const int32_t perCall = kernels.lanes / 2;
    synth::DcFilter* filters[synth::filterLaneCapacity];
    const float* in[synth::filterLaneCapacity];
    float* out[synth::filterLaneCapacity];
    for (int32_t first = 0; first < count; first += perCall) {
        // The last call takes the remainder: 11 jobs with 16 lanes run as 8 and then 3.
        const int32_t used = count - first < perCall ? count - first : perCall;
        for (int32_t j = 0; j < used; ++j) {
            filters[j] = jobs[first + j].filter;
            in[j] = jobs[first + j].in;
            out[j] = jobs[first + j].out;
        }
        kernels.dcStereo(filters, in, out, used, n);
    }
}

void processDcRampJobs(const DcRampJob* jobs, int32_t count, int32_t n) {
    const SimdPath path = simdPath();
    if (path == SimdPath::scalar) {
        for (int32_t j = 0; j < count; ++j) {
            float* buffer = jobs[j].buffer;
            jobs[j].filter->processMono(buffer, buffer, n);
            // The amplitude is used before it is stepped, and the stepped value is stored for the
            // next block. Starting at 0.5 with a step of 0.25, two samples are scaled by 0.5 and
            // 0.75, and 1.0 is left behind.
            float amp = *jobs[j].amp;
            for (int32_t i = 0; i < n; ++i) {
                buffer[i] = buffer[i] * amp;
                amp += jobs[j].step;
            }
            *jobs[j].amp = amp;
        }
        return;
    }
    const FilterLaneKernels& kernels = path == SimdPath::avx2 ? filterLaneKernelsAvx2() : sse2Kernels;
    // Unlike the stereo kernels, this one accepts the full filterLaneCapacity whatever the vector
    // width, so the pieces do not depend on kernels.lanes.
    for (int32_t first = 0; first < count; first += filterLaneCapacity)
        kernels.dcRamp(jobs + first, count - first < filterLaneCapacity ? count - first : filterLaneCapacity,
                       n);
}

void stereoLevels(int32_t mode, const float* stereo, int32_t n, float* levels) {
    if (mode == 0) {
        float left = levels[0];
        float right = levels[1];
        for (int32_t i = 0; i < n; ++i) {
            const float l = std::fabs(stereo[2 * i]);
            const float r = std::fabs(stereo[2 * i + 1]);
            if (l > left) left = l;
            if (r > right) right = r;
            // The decay follows the comparison, so even a fresh peak of 1.0 is stored as 0.9999 if
            // it is the last frame.
            left *= 0.9999f;
            right *= 0.9999f;
        }
        levels[0] = left;
        levels[1] = right;
    } else {
        float left = 0.0f;
        float right = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            left += stereo[2 * i] * stereo[2 * i];
            right += stereo[2 * i + 1] * stereo[2 * i + 1];
        }
        // Needs n above zero. The earlier contents of levels are not read in this mode; samples
        // 0.5 and -1 give 1.25 / 2 = 0.625.
        levels[0] = left / static_cast<float>(n);
        levels[1] = right / static_cast<float>(n);
    }
}

void processLevelJobs(const LevelJob* jobs, int32_t count, int32_t n, int32_t mode) {
    const SimdPath path = simdPath();
    if (path == SimdPath::scalar || count == 1) {
        for (int32_t j = 0; j < count; ++j) stereoLevels(mode, jobs[j].stereo, n, jobs[j].levels);
        return;
    }
    const FilterLaneKernels& kernels = path == SimdPath::avx2 ? filterLaneKernelsAvx2() : sse2Kernels;
    const int32_t perCall = kernels.lanes / 2;
    for (int32_t first = 0; first < count; first += perCall)
        kernels.level(jobs + first, count - first < perCall ? count - first : perCall, n, mode);
}

// Each unit and buffer should belong to one job, because a kernel call takes several jobs together
// where the scalar path finishes one before starting the next.
void processBassBoostJobs(const BassBoostJob* jobs, int32_t count, int32_t n) {
    const SimdPath path = simdPath();
    if (path == SimdPath::scalar || count == 1) {
        for (int32_t j = 0; j < count; ++j) jobs[j].unit->process(jobs[j].stereo, n);
        return;
    }
    const FilterLaneKernels& kernels = path == SimdPath::avx2 ? filterLaneKernelsAvx2() : sse2Kernels;
    const int32_t perCall = kernels.lanes / 2;
    for (int32_t first = 0; first < count; first += perCall)
        kernels.bassBoost(jobs + first, count - first < perCall ? count - first : perCall, n);
}

void processFilterJobs(const FilterJob* jobs, int32_t count, int32_t n) {
    const SimdPath path = simdPath();
    for (int32_t j = 0; j < count; ++j) {
        // Jobs use plain mono buffers, but a filter may still hold a stride of 2 from stereo use,
        // so it is set before either path runs.
        jobs[j].filter->stride = 1;
        if (path == SimdPath::scalar) jobs[j].filter->process(jobs[j].in, jobs[j].out, n);
    }
    if (path == SimdPath::scalar) return;

    // Calls take runs of consecutive jobs, both families together, so every
    // job reads its input before any later job writes; a call ends where the
    // next job would need a pair of vector counts that has no kernel.
    const FilterLaneKernels& kernels = path == SimdPath::avx2 ? filterLaneKernelsAvx2() : sse2Kernels;
    // Lanes in one vector, as kernels.lanes counts four vectors.
    const int32_t width = kernels.lanes / 4;
    // Rounds up, so a partly filled vector counts as a whole one: five filters at width 4 need two
    // vectors.
    auto groups = [&](const FilterLaneSet& set) { return (set.count + width - 1) / width; };
    FilterLaneSet four, two;
    auto flush = [&] {
        // With nothing gathered the index would be 0, the pair without a kernel.
        if (four.count + two.count == 0) return;
        // Rows go by four-pole vectors, nine entries each: two four-pole vectors and one two-pole
        // vector select entry 2 * 9 + 1 = 19.
        kernels.filters[groups(four) * (maxLaneVectors + 1) + groups(two)](four, two, n);
        four.count = two.count = 0;
    };
    for (int32_t j = 0; j < count; ++j) {
        const FilterJob& job = jobs[j];
        const Family family = familyOf(*job.filter);
        if (family == bypass) {
            // A copy, which reads nothing a job before it writes and is read by no other job.
            job.filter->process(job.in, job.out, n);
            continue;
        }
        FilterLaneSet& set = family == fourPole ? four : two;
        // Only a job that opens a new vector can change the pair, so the test is skipped while the
        // current vector has free lanes. With four four-pole and eight two-pole vectors full,
        // another four-pole job would ask for 5 and 8, which has no kernel; the gathered jobs run
        // first and the new one starts an empty set. This also caps each family at eight vectors,
        // keeping the set's arrays within bounds.
        if (set.count % width == 0 && !FilterLaneKernels::paired(groups(four) + (family == fourPole),
                                                                 groups(two) + (family == twoPole)))
            flush();
        set.filters[set.count] = job.filter;
        set.in[set.count] = job.in;
        set.out[set.count] = job.out;
        ++set.count;
    }
    // Runs the jobs gathered since the last full call; without it they would stay unprocessed.
    flush();
}

} // namespace synth
