// Multi-mode filter of the voices and of the distortion's filter modes.
//
// Two structures share one unit: a two-pole state-variable filter (low-pass,
// band-pass, high-pass, notch, and high + band + low) and a four-pole cascade
// (low-pass and high-pass) whose last stage is soft-clipped so strong
// resonance stays bounded. Both run twice per input sample on the same input,
// which keeps them stable up to the top of the cutoff range. Each family keeps
// its own state, so switching modes never clears the other family's memory.
// The stride lets one filter run on one side of an interleaved stereo buffer.
#pragma once

#include "dsp/RateConstants.h"
#include "synth/units/InputMemo.h"
#include "synth/units/SetUpBatch.h"

#include <cstdint>

namespace synth {

struct Filter {
    int32_t mode;       // used modulo 8: 0 bypass, 1 low, 2 band, 3 high, 4 notch, 5 high + band + low,
                        // 6 four-pole low, 7 four-pole high
    float freq;         // two-pole frequency coefficient
    float damp;         // two-pole damping, 1 - resonance / 128
    float ladderK;      // four-pole stage feedback coefficient
    float ladderP;      // four-pole stage input coefficient
    float ladderFb;     // four-pole resonance feedback
    float low;          // two-pole low-pass state
    float band;         // two-pole band-pass state
    float ladder[5];    // four-pole states: previous input, then the four stage outputs
    int32_t stride;     // samples between successive values in the buffers: 1 mono, 2 one side of stereo
    float rateScale;    // 44100 / rate, from setRate
    InputMemo<4> setUp; // the parameters and the rate scale of the last setParams
    // The cutoff's coefficient f and the cutoff and rate scale it came from,
    // so that a resonance or mode moving alone costs no power of two.
    InputMemo<2> cutoffSetUp;
    float cutoffCoefficient;

    // Clears both state sets and sets a stride of one; mode and coefficients stay.
    void setRate(const dsp::RateConstants& rates) { rateScale = rates.rateScale; }

    void reset();

    // Three parameters (mode, cutoff, resonance), 0..128. With a batch a
    // new cutoff's coefficients are finished when the batch runs.
    void setParams(const float* p, SetUpBatch* batch = nullptr);

    // The coefficients from the power of two of the cutoff.
    void finishSetUp(float power);

    // The coefficients and the remembered set-up of another filter: what
    // setParams would leave here when this filter has had the same rate and
    // the same set-ups as `other` (the two filters of a distortion always do).
    void takeSetUp(const Filter& other) {
        mode = other.mode;
        freq = other.freq;
        damp = other.damp;
        ladderK = other.ladderK;
        ladderP = other.ladderP;
        ladderFb = other.ladderFb;
        setUp = other.setUp;
        cutoffSetUp = other.cutoffSetUp;
        cutoffCoefficient = other.cutoffCoefficient;
    }

    // Filters n samples from in to out, both stepping by stride; in may equal out.
    void process(const float* in, float* out, int32_t n);

  private:
    // The family's coefficients from cutoffCoefficient and the remembered resonance.
    void setCoefficients();
};

} // namespace synth
