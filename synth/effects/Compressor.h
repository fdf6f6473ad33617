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

#include <cstdint>

namespace synth {

struct Compressor {
    static constexpr int32_t lookaheadFrames = 5700;
    static constexpr int32_t rmsFrames = 8192;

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

  private:
    template <int32_t Mode> void runMode(float* stereo, int32_t n, float* levels);
    template <int32_t Mode, bool KeepLevels> void run(float* stereo, int32_t n, float* levels);
};

} // namespace synth
