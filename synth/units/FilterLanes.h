// Many filters at once, one per vector lane.
//
// A single four-pole filter is one long chain of dependent operations, so the
// processor mostly waits on it. The voices' filters are independent of each
// other, though: this unit gathers the filters of a block (each with its own
// input and output buffer) into groups of lanes and advances a whole group
// per instruction, several groups interleaved so the chains overlap. Each
// lane performs exactly the operations of Filter::process in the same order;
// the lanes of one group may differ in mode within a family (the five
// two-pole outputs; four-pole low and high), since every output is computed
// and the lane's own one selected. The two families advance side by side in
// one pass, so short runs of each still overlap. Bypass runs on its own.
#pragma once

#include "synth/effects/BassBoost.h"
#include "synth/units/DcFilter.h"
#include "synth/units/Filter.h"

#include <array>
#include <cstdint>

namespace synth {

struct FilterJob {
    Filter* filter;
    const float* in; // n samples, stride 1
    float* out;      // n samples, stride 1; may equal in
};

// Runs every job over n samples (n <= maxBlockFrames), with the same result
// as calling job.filter->process(job.in, job.out, n) for each in turn, which
// is what the scalar path does. No two jobs may share a filter. A job may
// read a buffer that a later job filters in place (in == out); otherwise no
// job reads what another one writes. Sets each filter's stride to 1.
void processFilterJobs(const FilterJob* jobs, int32_t count, int32_t n);

struct DcJob {
    DcFilter* filter;
    const float* in; // n samples; may equal out
    float* out;
};

// The same for stereo DC filters over n interleaved frames: as calling
// job.filter->processStereo(job.in, job.out, n) for each.
void processStereoDcJobs(const DcJob* jobs, int32_t count, int32_t n);

struct DcRampJob {
    DcFilter* filter;
    float* buffer; // n samples, processed in place
    float* amp;    // the ramp's current value, advanced over the block
    float step;
};

// A voice's DC filter and then its amplitude ramp in one pass: as
// job.filter->processMono(job.buffer, job.buffer, n), then buffer[i] *= amp,
// amp += step over the n samples, for each.
void processDcRampJobs(const DcRampJob* jobs, int32_t count, int32_t n);

// The level meter of one interleaved stereo block of n frames into
// levels[0] (left) and levels[1] (right). Mode 0, peak: per side, for each
// frame in turn, level = max(level, |x|) (a NaN sample leaves it), then
// level *= 0.9999, carried from block to block. Mode 1, mean square: the
// squares summed in frame order from 0, divided by n.
void stereoLevels(int32_t mode, const float* stereo, int32_t n, float* levels);

struct LevelJob {
    const float* stereo; // n interleaved frames
    float* levels;       // left, right
};

// stereoLevels for each job.
void processLevelJobs(const LevelJob* jobs, int32_t count, int32_t n, int32_t mode);

struct BassBoostJob {
    BassBoost* unit; // switched on (amount != 0)
    float* stereo;   // n interleaved frames, processed in place
};

// The channels' bass boosts, two lanes each: as job.unit->process(job.stereo, n) for each.
void processBassBoostJobs(const BassBoostJob* jobs, int32_t count, int32_t n);

// The most lanes a kernel set takes at once.
inline constexpr int32_t filterLaneCapacity = 64;

// The most vectors of each filter family a call advances side by side. A
// four-pole sample is a chain of about 50 dependent operations, several times
// the cost of one vector's operations at full throughput, so a call needs
// about eight independent chains before the processor's ports, not the
// chain, set its pace; a two-pole chain is about three times shorter.
inline constexpr int maxLaneVectors = 8;

// The filters of one family for one call, each with its input and output.
struct FilterLaneSet {
    Filter* filters[filterLaneCapacity];
    const float* in[filterLaneCapacity];
    float* out[filterLaneCapacity];
    int32_t count = 0;
};

// The lane kernels of one instruction set; the AVX2 variant lives in its own
// source, compiled for that instruction set.
struct FilterLaneKernels {
    // The four-pole filters of one set and the two-pole filters of another in
    // one pass; filters[g4 * (maxLaneVectors + 1) + g2] takes up to g4 and g2
    // vectors of them, for the pairs below (null for the others).
    using Mixed = void (*)(const FilterLaneSet& four, const FilterLaneSet& two, int32_t n);
    using MixedTable = std::array<Mixed, (maxLaneVectors + 1) * (maxLaneVectors + 1)>;

    // The pairs of vector counts a call takes (each one a kernel to compile):
    // up to four four-pole vectors beside up to eight two-pole ones, which is
    // what songs with many two-pole voices fill; past four four-pole vectors,
    // which already keep the processor busy, only up to eight vectors in all.
    static constexpr bool paired(int g4, int g2) {
        return g4 >= 0 && g2 >= 0 && g4 + g2 >= 1 && g4 <= maxLaneVectors && g2 <= maxLaneVectors &&
               (g4 <= 4 || g4 + g2 <= maxLaneVectors);
    }

    int32_t lanes; // vector width x 4: the most lanes of the kernels below
    MixedTable filters;
    // Two lanes per filter: count <= lanes / 2.
    void (*dcStereo)(DcFilter* const* filters, const float* const* in, float* const* out, int32_t count,
                     int32_t n);
    // Up to filterLaneCapacity jobs.
    void (*dcRamp)(const DcRampJob* jobs, int32_t count, int32_t n);
    // Two lanes per job: count <= lanes / 2.
    void (*level)(const LevelJob* jobs, int32_t count, int32_t n, int32_t mode);
    // Two lanes per job: count <= lanes / 2.
    void (*bassBoost)(const BassBoostJob* jobs, int32_t count, int32_t n);
};

const FilterLaneKernels& filterLaneKernelsSse2();
const FilterLaneKernels& filterLaneKernelsAvx2();

} // namespace synth
