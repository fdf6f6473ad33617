// Stereo pair of delay lines whose read positions are swept by one triangle
// LFO, with feedback and a wet/dry mix: chorus, flanger, doubling and short
// echoes on a channel, and the song-wide echo on the delay send bus.
//
// The lines belong to the caller (the synth instance holds them) and are
// attached with their index mask, so the same unit serves the short channel
// lines (2048 samples) and the long global ones (32768). Line lengths are
// powers of two, so every wrap is an AND with the mask and no read can leave
// the line whatever the parameters. The LFO is a 32-bit phase whose triangle
// comes from the phase bits; one 32x32->64 multiply by the depth gives the
// whole-sample sweep (high word) and the interpolation fraction (low word).
// The right line reads one slot further back than the left, so with equal
// settings the two sides differ by one sample. A wet amount of exactly zero
// freezes the unit: lines, write position and LFO stand still, and the signal
// passes untouched.
//
// Where every read lies further back than a vector of frames, so that no
// frame reads what an earlier frame of its vector writes, the vector paths
// run the frames four or eight at a time (ModulatedDelayKernel.h), each lane
// doing its frame's operations: the same samples as one by one.
#pragma once

#include "dsp/RateConstants.h"

#include "synth/units/DcFilter.h"

#include <cstdint>

namespace synth {

struct ModulatedDelay {
    float* leftLine;         // mask + 1 floats, owned by the caller
    float* rightLine;        // mask + 1 floats, owned by the caller
    int32_t mask;            // line length - 1: 2047 on a channel, 32767 for the global delay
    int32_t writePos;        // slot the current sample goes to
    int32_t leftOffset;      // base delay of the left line, samples
    int32_t rightOffset;     // base delay of the right line, samples
    uint32_t lfoPhase;       // one LFO cycle per 2^32
    uint32_t lfoStep;        // phase increment per sample
    uint32_t lfoPhaseOffset; // added to the phase for the right line
    uint32_t depth;          // sweep depth, samples
    float feedback;          // -1..1
    float dry;               // 1 - |wet|
    float wet;               // -1..1; exactly 0 switches the unit off
    float rateScale;         // 44100 / rate, from setRate

    // Points the unit at its two lines of mask + 1 floats each.
    void attach(float* leftLine, float* rightLine, int32_t mask);
    // Clears both lines and restarts the write position and the LFO.
    void setRate(const dsp::RateConstants& rates) { rateScale = rates.rateScale; }

    void reset();
    // Seven values 0..128: wet, feedback, left delay, right delay, LFO rate,
    // sweep depth, right LFO phase offset (64 is the neutral value of wet,
    // feedback and phase offset).
    void setParams(const float* q);
    // Processes an interleaved stereo buffer in place.
    void processChannel(float* stereo, int32_t n);
    // dc.processStereo(stereo, stereo, n) and then processChannel(stereo, n),
    // frame by frame in one pass so that the DC filter's chain overlaps the
    // delay's work: the same samples and states.
    void processChannelAfterDc(float* stereo, int32_t n, DcFilter& dc);
    // Feeds a mono bus to both lines and adds only the wet output to an
    // interleaved stereo mix.
    void processSend(const float* mono, float* stereoMix, int32_t n);

    // What the frame loops read, copied once per block.
    struct Settings {
        float* left;
        float* right;
        uint32_t mask;
        int32_t leftOffset, rightOffset;
        uint32_t step, phaseOffset, depth;
        float feedback, dry, wet;
    };

  private:
    Settings settings() const;
    // Whether frames can run `lanes` at a time with these settings.
    bool lanesFit(int32_t lanes) const;
    // Runs the n frames in runs: frames(i, count) those that go one by one,
    // vectors(kernels, i, count) whole vectors of kernels' lanes each, and
    // moves the write position and the LFO on.
    template <class Frames, class Vectors> void runs(int32_t n, Frames frames, Vectors vectors);
    // n frames one by one from the current write position and phase, which
    // it moves on: input(i, side) gives frame i's input on a side (0 left,
    // 1 right) before the guard is added, output(i, side, v, in) puts out the
    // side's delayed sample v and its input.
    template <class Input, class Output> void frameLoop(int32_t n, Input input, Output output);
};

// The delay's frame loops with a vector of frames at a time, for one
// instruction set (see ModulatedDelayKernel.h). Each runs n frames, a whole
// number of vectors, from write slot w and LFO phase 'phase', and leaves the
// unit's own position and phase to the caller.
struct ModulatedDelayKernels {
    int32_t lanes;
    void (*channel)(const ModulatedDelay::Settings& k, float* stereo, int32_t n, uint32_t w, uint32_t phase);
    // dc: the filter's last input and output, left and right, updated.
    void (*channelAfterDc)(const ModulatedDelay::Settings& k, float* stereo, int32_t n, uint32_t w,
                           uint32_t phase, float* dc, float coefficient);
    void (*send)(const ModulatedDelay::Settings& k, const float* mono, float* stereoMix, int32_t n,
                 uint32_t w, uint32_t phase);
};

// The AVX2 build's (only called where the processor has it).
const ModulatedDelayKernels& modulatedDelayKernelsAvx2();

} // namespace synth
