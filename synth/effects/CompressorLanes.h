// The channels' compressors side by side, one channel per vector lane.
//
// A compressor alone is a chain of dependent operations from frame to frame
// (the detector's envelope or running sum, then the smoothed gain), so the
// processor mostly waits on it. The compressors of different channels are
// independent, though: this unit sorts a block's compressors by detector mode
// and advances up to 16 channels per call, four (SSE2) or eight (AVX2) per
// vector, several vectors side by side; the units that a mode would leave
// alone share a call in which each lane keeps its own mode's detector. Each lane performs exactly the
// operations of Compressor::process for its channel in the same order; the
// attack or release choice and the knee are blends of results computed as the
// scalar code computes them. The lookahead line and the RMS window are moved
// between each unit and the lanes frame by frame, so every state ends as the
// scalar code leaves it.
#pragma once

#include "synth/effects/Compressor.h"

#include <cstdint>

namespace synth {

struct CompressorJob {
    Compressor* unit;
    float* stereo; // n interleaved frames, processed in place
};

// Runs every job over n frames (n <= maxBlockFrames), with the same samples
// and states as job.unit->process(job.stereo, n) for each in turn, which is
// what the scalar path does. Units that are off are passed over. No two jobs
// may share a unit or a buffer.
void processCompressorJobs(const CompressorJob* jobs, int32_t count, int32_t n);

// The most channels one kernel call takes.
inline constexpr int32_t compressorLaneCapacity = 16;

// The lane kernels of one instruction set; the AVX2 variant lives in its own
// source, compiled for that instruction set.
struct CompressorLaneKernels {
    int32_t lanes; // channels per call, at most compressorLaneCapacity
    // By detector mode (Compressor::mode & 3): count (1..lanes) units that
    // are on and all in that mode.
    void (*run[4])(const CompressorJob* jobs, int32_t count, int32_t n);
    // count (1..lanes) units that are on, of any modes.
    void (*mixed)(const CompressorJob* jobs, int32_t count, int32_t n);
};

const CompressorLaneKernels& compressorLaneKernelsSse2();
const CompressorLaneKernels& compressorLaneKernelsAvx2();

} // namespace synth
