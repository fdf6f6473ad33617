// The front of many channel strips side by side, one channel per vector lane:
// the input DC filter, the compressor and the bass boost in one pass.
//
// Compressor::processBetween runs these three frame by frame for a channel
// alone, one long chain of dependent operations. Here up to 16 channels
// advance together, four (SSE2) or eight (AVX2) per vector: each frame goes
// through the DC filter, the detector, the gain smoothing, the lookahead line
// and the boost of every lane before the next frame starts, so the block is
// gathered into lanes once and spread back once. Each lane performs exactly
// the operations of the three units on their own, in the same order; a lane
// whose compressor is off passes the filtered frame on, a lane whose boost is
// off leaves it as the compressor gave it, and neither unit's state moves.
#pragma once

#include "synth/effects/BassBoost.h"
#include "synth/effects/Compressor.h"
#include "synth/units/DcFilter.h"

#include <cstdint>

namespace synth {

struct StripFrontJob {
    DcFilter* dc;
    Compressor* compressor;
    BassBoost* boost;
    float* stereo; // n interleaved frames, processed in place
};

// Runs every job over n frames (n <= maxBlockFrames), with the same samples
// and states as job.compressor->processBetween(job.stereo, n, *job.dc,
// *job.boost) for each in turn, which is what the scalar path does. No two
// jobs may share a unit or a buffer.
void processStripFrontJobs(const StripFrontJob* jobs, int32_t count, int32_t n);

// The most channels one kernel call takes.
inline constexpr int32_t stripFrontLaneCapacity = 16;

// The lane kernels of one instruction set; the AVX2 variant lives in its own
// source, compiled for that instruction set.
struct StripFrontLaneKernels {
    int32_t lanes; // channels per call, at most stripFrontLaneCapacity
    // [detector mode (Compressor::mode & 3)][any boost on]: count (1..lanes)
    // channels whose compressors are all on and in that mode.
    void (*run[4][2])(const StripFrontJob* jobs, int32_t count, int32_t n);
    // [any boost on]: count (1..lanes) channels of any modes, on or off.
    void (*mixed[2])(const StripFrontJob* jobs, int32_t count, int32_t n);
    // [any boost on]: count (1..lanes) channels whose compressors are off.
    void (*off[2])(const StripFrontJob* jobs, int32_t count, int32_t n);
};

const StripFrontLaneKernels& stripFrontLaneKernelsSse2();
const StripFrontLaneKernels& stripFrontLaneKernelsAvx2();

} // namespace synth
