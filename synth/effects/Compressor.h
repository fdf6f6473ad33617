// Feed-forward compressor and limiter with lookahead, working in place on an
// interleaved stereo block; one per channel strip and one on the master mix.
//
// The detector (peak or RMS, linked on the mean of both sides or unlinked per
// side) gives one level per side and frame, relative to the threshold, which
// goes straight to the gain computer: that follows the target gain with separate attack and
// release smoothing while the audio, scaled by 1 / threshold, waits in a
// lookahead line of up to 5700 frames: the gain moves before a peak reaches
// the output. The RMS level is a running sum over a window of 8192 frames.
//
// A change of mode resets the detector and sets both gains to 1. The first
// set-up after reset compares against mode 0, so a unit that starts in linked
// peak mode keeps its gains at 0 and fades in at the release rate. That
// fade-in of the first notes is part of how the unit sounds and is kept.
#pragma once

#include "synth/effects/BassBoost.h"
#include "synth/units/DcFilter.h"

#include <cstdint>

namespace synth {

struct Compressor {
    static constexpr int32_t lookaheadFrames = 5700;
    static constexpr int32_t rmsFrames = 8192;
    static constexpr float peakDecay = 0.9998f;
    static constexpr float rmsNormal = 0.0110485433f; // 2^-6.5 = 1 / sqrt(8192)

    int32_t mode;      // bit 0: RMS (else peak); bit 1: unlinked (else linked); bit 2: off
    int32_t lastMode;  // mode at the previous setParams
    float inputScale;  // 1 / threshold
    float ratio;       // 0 no compression .. 1 limiting to the threshold
    float outputGain;  // after the gain reduction, includes the makeup choice
    float attack;      // smoothing per sample while the gain falls
    float release;     // smoothing per sample while the gain rises
    int32_t lookahead; // the line uses slots 0..lookahead
    int32_t lookaheadPos;
    float gainLeft;
    float gainRight;
    float peakLeft; // linked modes use the left envelope and sum only
    float peakRight;
    int32_t rmsPos; // 0..rmsFrames - 1
    float rmsSumLeft;
    float rmsSumRight;
    float lookaheadLine[2 * lookaheadFrames]; // scaled input, interleaved stereo
    float rmsWindow[2 * rmsFrames];           // squares; linked modes use the first rmsFrames floats

    // Sets the unit off; everything else keeps the zero the owner cleared it to.
    void reset();
    // Nine values 0..128: detector (0 off, 1 peak, 2 RMS), unlinked, makeup,
    // lookahead ms, threshold, ratio, attack, release, output gain (64 unity).
    void setParams(const float* r);
    // Processes an interleaved stereo buffer of n frames in place. Where
    // `levels` is given, it receives the detector's level of each side and
    // frame (2 * n floats, interleaved) for inspection.
    void process(float* stereo, int32_t n, float* levels = nullptr);

    // The channel strip's front in one pass over the frames: dc's stereo
    // filter, then this unit, then boost (where it is on), each frame going
    // from one to the next, so that their chains overlap. The same samples
    // and states as dc.processStereo(stereo, stereo, n), process(stereo, n),
    // boost.process(stereo, n) in turn.
    void processBetween(float* stereo, int32_t n, DcFilter& dc, BassBoost& boost);

  private:
    template <int32_t Mode> void runMode(float* stereo, int32_t n, float* levels);
    // Before(i) runs on frame i in place before the unit reads it, After(i)
    // after the unit has written it; each goes over the frames in order.
    template <int32_t Mode, bool KeepLevels, class Before, class After>
    void run(float* stereo, int32_t n, float* levels, Before before, After after);
    template <class Before, class After> void runAny(float* stereo, int32_t n, Before before, After after);
};

} // namespace synth
