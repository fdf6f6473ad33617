// One of a voice's three tone generators.
//
// The voice renders its oscillators in turn into one mono buffer; each either
// adds its signal to what the earlier ones left, multiplies the buffer by it
// (ring), or replaces it (phase modulation and the bus inputs, which use the
// buffer as their modulator or ignore it). The rise-fall and pulse shapes are
// band-limited without oversampling: every sample is the exact mean of the
// ideal wave over the phase interval the oscillator has just covered, which
// costs a few multiplications and keeps the upper partials from folding back.
// Phases are 32-bit integers (one cycle per 2^32) so the wrap is exact and
// the case of each sample is picked by integer comparisons.
#pragma once

#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/InputMemo.h"
#include "synth/units/SetUpBatch.h"

#include <cstdint>

namespace synth {

struct Oscillator {
    int32_t mode;       // waveform, used modulo 8: 0 off, 1 rise-fall, 2 pulse, 3 sine, 4 noise,
                        // 5 phase modulation, 6 bus 1 input, 7 bus 2 input
    int32_t ring;       // bit 0 set: multiply the buffer by the signal
    uint32_t phase;     // one cycle per 2^32
    uint32_t phaseStep; // per sample
    uint32_t threshold; // break point of the rise-fall and pulse shapes
    float noiseFreq;    // noise filter frequency coefficient (kept up to date in the noise mode only)
    float noiseDamp;    // noise filter damping
    uint32_t seed;      // noise generator state
    float gain;
    float noiseLow;      // noise filter low-pass state
    float noiseBand;     // noise filter band-pass state
    float note;          // key + voice transpose, in semitones
    float detune;        // the oscillator's own transposition in semitones
    float rateScale;     // 44100 / rate, from setRate
    float referenceStep; // phase step of key 60 before the octave fold, from setRate
    InputMemo<9> setUp;  // the parameters, note and rate constants of the last setParams
    // What the last retune computed from (noise mode or not, detune, note, the
    // rate constants), so that a color, gain or ring moving alone costs no
    // power of two.
    InputMemo<5> pitchSetUp;

    // Starting state for the oscillator at position `index` (0, 1, 2) of its
    // voice; the position picks the noise seed. Parameters keep their values.
    void reset(int32_t index);

    void setRate(const dsp::RateConstants& rates) {
        rateScale = rates.rateScale;
        referenceStep = rates.referenceStep;
    }

    // The voice's key plus its transposition; takes effect at the next setParams or retune.
    // A new note also makes the next set-up run in full: a retune in between
    // (a note on) moves the phase step without the set-up's memo, which could
    // otherwise match the following set-up and keep the retune's step.
    void setNote(float semitones) {
        if (semitones != note) setUp.forget();
        note = semitones;
    }

    // The next sample starts a cycle.
    void restartPhase() { phase = 0; }

    // Six parameters (mode, ring, transpose, fine tune, color, gain), 0..128.
    // With a batch the phase step is finished when the batch runs.
    void setParams(const float* p, SetUpBatch* batch = nullptr);

    // Recomputes the phase step, and in the noise mode the noise filter
    // frequency, from note and detune; with a batch the phase step is
    // finished when the batch runs.
    void retune(SetUpBatch* batch = nullptr);

    // The phase step from the power of two of the pitch's octaves.
    void finishRetune(float power) {
        phaseStep = static_cast<uint32_t>(dsp::roundToInt(power * referenceStep));
    }

    // Combines n samples of the signal with buffer. auxBus1 and auxBus2 are
    // interleaved stereo buses of at least n frames, read by modes 6 and 7; a
    // null bus reads as silence.
    void render(float* buffer, int32_t n, const float* auxBus1, const float* auxBus2);
};

} // namespace synth
