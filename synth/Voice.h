// One note of a patch: three oscillators, two filters, two envelopes, two
// LFOs, a distortion and a DC filter glued into one mono path, panned into
// the channel's mix.
//
// Control work happens once per block: updateParams rebuilds the voice's
// parameter set from the patch (with its modulation list) and hands each run
// to its unit, tick advances the envelopes and LFOs and sets an amplitude ramp
// that reaches Envelope 1's new output at the end of the next block. Audio
// work is per sample in render. Units keep their state from note to note, so
// the patch's key sync decides how much of a re-used or stolen voice survives a
// note on: nothing restarts (0), the oscillator phases restart (1), or
// everything starts from silence (2).
//
// Every rendered sample adds denormalGuard to both sides of the channel mix so
// that decaying tails downstream never reach denormal numbers; the DC filters
// of the channel strip and the master bus take the offset out again.
#pragma once

#include "synth/PatchBank.h"
#include "synth/units/DcFilter.h"
#include "synth/units/Distortion.h"
#include "synth/units/Envelope.h"
#include "synth/units/Filter.h"
#include "synth/units/InputMemo.h"
#include "synth/units/Lfo.h"
#include "synth/units/Oscillator.h"

#include <cstdint>

namespace synth {

// The instance's buffers that a voice renders through.
struct VoiceBuffers {
    float* voiceBuffer;   // mono work buffer
    float* filterBuffer;  // mono output of Filter 2 in parallel routing
    float* channelBuffer; // interleaved stereo mix of the channel
    const float* auxBus1; // interleaved stereo buses, read by the bus-input oscillator modes
    const float* auxBus2;
};

struct Voice {
    int32_t key;
    float velocity;
    int32_t gate;
    float amp;     // per-sample amplitude ramp, 0..1
    float ampStep; // added to amp after each sample
    float transpose;
    int32_t filterRouting; // 0 one filter, 2 parallel, otherwise serial
    float panLeft;
    float panRight;
    float filter1Gain; // parallel routing weights
    float filter2Gain;
    int32_t keySync;       // 0 none, 2 full restart, otherwise phase restart
    float blockReciprocal; // 1 / frames per block, from setRate
    Oscillator oscillators[3];
    Filter filters[2];
    Envelope envelopes[2];
    Lfo lfos[2];
    Distortion distortion;
    DcFilter dcFilter;
    // The parameter set and key of the last applyParams. When a block's
    // parameters and the key are bit for bit those of that run, every unit's
    // set-up would find its own inputs unchanged and the voice's fields would
    // come out the same, so the whole application is skipped. setRate clears it.
    InputMemo<patchbyte::voiceParamCount + 1> applied;

    // Hands the rate constants to the units that scale with the rate.
    void setRate(const dsp::RateConstants& rates);

    // Every unit to its starting state; the voice's own fields stay.
    void reset();

    // Done sounding: its first envelope has released to silence (or never started).
    bool isOff() const { return envelopes[0].isOff(); }

    // The modulation sources this voice offers (velocity, key, envelope and
    // LFO outputs) with its channel's controllers 1 to 7.
    ModSources modSources(const uint8_t* controllers) const;

    // Rebuilds `params` from the patch and its modulation list and applies
    // them (unless they and the key are those applied last time). With a
    // batch, the oscillators' pitches and the filters' cutoffs are finished
    // when the batch runs.
    void updateParams(VoiceParams& params, const uint8_t* patch, const uint8_t* controllers,
                      SetUpBatch* batch = nullptr);

    void noteOn(int32_t newKey, int32_t newVelocity);
    void noteOff();

    // One block of control work: envelopes, LFOs, amplitude ramp.
    void tick();

    // Adds n frames of the voice to buffers.channelBuffer.
    void render(int32_t n, const VoiceBuffers& buffers);

    // The same work in stages, so that the filters of many voices can run
    // side by side (see FilterLanes): the oscillators, then the two filters,
    // then the distortion and the DC filter, then the mix.

    // Whether an oscillator listens to an aux bus, which the channel strips
    // of earlier channels fill during the block: such a voice renders in
    // channel order.
    bool readsBuses() const;

    // n samples of the oscillators into voice (cleared first).
    void renderOscillators(float* voice, int32_t n, const float* auxBus1, const float* auxBus2);

    // Parallel routing only: voice = voice * filter1Gain + second * filter2Gain.
    void mixParallel(float* voice, const float* second, int32_t n) const;

    // The distortion's filter, when its mode has one (null otherwise).
    Filter* distortionFilter();

    // The distortion's other modes (none when distortionFilter() is not null); the DC filter comes next.
    void distortMono(float* voice, int32_t n);

    // The DC filter and the amplitude ramp in one pass, so that their chains
    // overlap: dcFilter.processMono(voice, voice, n), then voice[i] *= amp,
    // amp += ampStep, sample by sample.
    void filterAndRamp(float* voice, int32_t n);

    // Adds the ramped voice to both sides of the stereo mix with the pan gains and the guard.
    void panInto(const float* voice, float* mix, int32_t n) const;

  private:
    void applyParams(const float* p, SetUpBatch* batch);
};

// The oscillators of several voices that read no aux bus, each voice into its
// own block: the same as voices[j]->renderOscillators(blocks[j], n, nullptr,
// nullptr) for each j. The first oscillators of all voices run, then the
// second ones, then the third ones; the noise oscillators of all three rounds
// share vector lanes (see renderNoiseSignals), and each one's signal joins
// its voice's block in its round.
void renderOscillatorsOfVoices(Voice* const* voices, float* const* blocks, int32_t count, int32_t n);

// Voice::panInto's loop in AVX2 (only called where the processor has it).
void panVoiceAvx2(const float* voice, float* mix, float left, float right, int32_t n);

} // namespace synth
