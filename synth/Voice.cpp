/*
 * Turns a patch and a key into one voice's audio, split into work done per block and work done per
 * sample. updateParams and tick set the gains, unit settings and amplitude step that the render
 * functions then use. The signal runs from the oscillators through the filters, the distortion,
 * the DC filter and amplitude ramp to the pan, either all at once in render or stage by stage
 * across many voices. noteOn works with the transpose and key sync left by the last applied
 * parameters, so these must be in place before it runs.
 */
#include "synth/Voice.h"

#include "dsp/Numeric.h"
#include "synth/units/OscillatorLanes.h"
#include "synth/units/SimdPath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace synth {

using namespace dsp;

namespace {
#include "synth/VoicePanKernel.h"
} // namespace

void Voice::setRate(const RateConstants& rates) {
    blockReciprocal = rates.blockReciprocal;
    applied.filled = 0; // the oscillators' and filters' set-up read the rate constants
    for (Oscillator& o : oscillators) o.setRate(rates);
    filters[0].setRate(rates);
    filters[1].setRate(rates);
    distortion.setRate(rates);
    dcFilter.setRate(rates);
}

// Leaves amp alone, so a full restart in noteOn has to zero it separately.
void Voice::reset() {
    for (int32_t i = 0; i < 3; ++i) oscillators[i].reset(i);
    envelopes[0].reset();
    envelopes[1].reset();
    filters[0].reset();
    filters[1].reset();
    lfos[0].reset();
    lfos[1].reset();
    distortion.reset();
    dcFilter.reset();
}

// Envelope and LFO values are those of the latest tick. The key counts two units per semitone
// around key 48: key 60 gives 24, key 36 gives -24.
ModSources Voice::modSources(const uint8_t* controllers) const {
    ModSources sources;
    sources.velocity = velocity;
    for (int32_t i = 0; i < 7; ++i) sources.controllers[i] = static_cast<float>(controllers[i]);
    sources.envelopes[0] = envelopes[0].output;
    sources.envelopes[1] = envelopes[1].output;
    sources.lfos[0] = lfos[0].output;
    sources.lfos[1] = lfos[1].output;
    sources.key = static_cast<float>((key - 48) * 2);
    return sources;
}

void Voice::updateParams(VoiceParams& params, const uint8_t* patch, const uint8_t* controllers,
                         SetUpBatch* batch) {
    // The extra last slot holds the key, so a new key with otherwise equal parameters still
    // triggers a fresh set-up.
    float inputs[patchbyte::voiceParamCount + 1];
    buildParams(patch, 0, patchbyte::voiceParamCount, modSources(controllers), inputs);
    std::memcpy(params.values, inputs, sizeof params.values);
    // The key enters the oscillators' set-up through their notes.
    inputs[patchbyte::voiceParamCount] = static_cast<float>(key);
    if (applied.changed(inputs)) applyParams(params.values, batch);
}

void Voice::applyParams(const float* p, SetUpBatch* batch) {
    using namespace patchbyte;
    transpose = p[patchbyte::transpose] - 64.0f;
    // The notes go in before the oscillators' setParams below, whose set-up depends on them.
    for (Oscillator& o : oscillators) o.setNote(static_cast<float>(key) + transpose);
    filterRouting = roundToInt(p[patchbyte::filterRouting]);
    keySync = roundToInt(p[patchbyte::keySync]);

    // Equal-power pan: the squares of the two gains add up to 1, and a value of 64 gives about
    // 0.707 on both sides. The value must stay within 0 to 128, or one of the roots is taken of a
    // negative number.
    const float x = p[synth::patchbyte::pan] / 128.0f;
    panLeft = std::sqrt(1.0f - x);
    panRight = std::sqrt(x);

    // Only one filter is turned down at a time. A value of 96 gives balance 32, so filter 1 gets
    // 0.5 and filter 2 stays at 1; a value of 32 gives -32 and the reverse.
    const float balance = p[synth::patchbyte::filterBalance] - 64.0f;
    if (roundToInt(balance) >= 0) {
        filter1Gain = 1.0f - balance / 64.0f;
        filter2Gain = 1.0f;
    } else {
        filter1Gain = 1.0f;
        filter2Gain = 1.0f + balance / 64.0f;
    }

    oscillators[0].setParams(p + synth::patchbyte::osc1, batch);
    oscillators[1].setParams(p + synth::patchbyte::osc2, batch);
    oscillators[2].setParams(p + synth::patchbyte::osc3, batch);
    envelopes[0].setParams(p + env1);
    envelopes[1].setParams(p + env2);
    filters[0].setParams(p + synth::patchbyte::filter1, batch);
    filters[1].setParams(p + synth::patchbyte::filter2, batch);
    lfos[0].setParams(p + lfo1);
    lfos[1].setParams(p + lfo2);
    distortion.setParams(p + synth::patchbyte::voiceDistortion, batch);
}

void Voice::noteOn(int32_t newKey, int32_t newVelocity) {
    key = newKey;
    for (Oscillator& o : oscillators) o.setNote(static_cast<float>(key) + transpose);
    velocity = static_cast<float>(newVelocity);
    gate = 1;
    // The attack starts from whatever level the envelopes still hold.
    envelopes[0].start();
    envelopes[1].start();
    if (keySync != 0) {
        for (Oscillator& o : oscillators) o.restartPhase();
    }
    // This case has also passed through the phase restart above. Zeroing amp along with the
    // envelopes makes the next ramp rise from silence; in the other cases amp carries on from its
    // present level, which avoids a jump.
    if (keySync == 2) {
        envelopes[0].silence();
        envelopes[1].silence();
        amp = 0.0f;
        for (int32_t i = 0; i < 3; ++i) oscillators[i].reset(i);
        filters[0].reset();
        filters[1].reset();
        distortion.reset();
    }
    for (Oscillator& o : oscillators) o.retune();
    lfos[0].noteOn();
    lfos[1].noteOn();
    dcFilter.reset();
}

// The envelopes see the closed gate only at the next tick, and the voice sounds on until the first
// one has run out.
void Voice::noteOff() {
    gate = 0;
}

void Voice::tick() {
    envelopes[0].tick(gate);
    envelopes[1].tick(gate);
    lfos[0].tick();
    lfos[1].tick();
    // The step is measured from the amp actually reached, so rounding errors of earlier ramps do
    // not pile up. With amp 0.25, output 96 and 100 frames per block, it is (0.75 - 0.25) / 100 =
    // 0.005. Rendering more than one block per tick would run past the target.
    ampStep = (envelopes[0].output / 128.0f - amp) * blockReciprocal;
}

bool Voice::readsBuses() const {
    for (const Oscillator& o : oscillators)
        if ((o.mode & 7) >= 6) return true;
    return false;
}

void Voice::renderOscillators(float* voice, int32_t n, const float* auxBus1, const float* auxBus2) {
    for (int32_t i = 0; i < n; ++i) voice[i] = 0.0f;
    for (Oscillator& o : oscillators) o.render(voice, n, auxBus1, auxBus2);
}

void renderOscillatorsOfVoices(Voice* const* voices, float* const* blocks, int32_t count, int32_t n) {
    for (int32_t j = 0; j < count; ++j)
        for (int32_t i = 0; i < n; ++i) blocks[j][i] = 0.0f;
    if (simdPath() == SimdPath::scalar) {
        for (int32_t j = 0; j < count; ++j)
            for (Oscillator& o : voices[j]->oscillators) o.render(blocks[j], n, nullptr, nullptr);
        return;
    }
    // The noise oscillators' signals are made noiseSignalStride at a time,
    // in the order the rounds meet them, ahead of the round that combines
    // them.
    int32_t scanRound = 0, scanVoice = 0; // where the search for the next one goes on
    // Walks round by round and voice by voice, exactly as the main loop below does, and keeps its
    // place between calls. That shared order is what lets a plain counter match signals to
    // oscillators.
    auto nextNoise = [&]() -> Oscillator* {
        for (; scanRound < 3; ++scanRound, scanVoice = 0)
            while (scanVoice < count) {
                Oscillator& m = voices[scanVoice++]->oscillators[scanRound];
                if ((m.mode & 7) == 4) return &m;
            }
        return nullptr;
    };
    alignas(64) float signals[dsp::maxBlockFrames * noiseSignalStride];
    int32_t made = 0, used = 0; // signals made so far; of those, combined
    for (int32_t k = 0; k < 3; ++k) {
        for (int32_t j = 0; j < count; ++j) {
            Oscillator& o = voices[j]->oscillators[k];
            if ((o.mode & 7) != 4) {
                o.render(blocks[j], n, nullptr, nullptr);
                continue;
            }
            // Refills only once every signal made so far has been combined, since the new batch
            // overwrites the buffer. The current oscillator is itself still unscanned here, so at
            // least one is found.
            if (used == made) {
                Oscillator* next[noiseSignalStride];
                int32_t found = 0;
                while (found < noiseSignalStride && (next[found] = nextNoise()) != nullptr) ++found;
                renderNoiseSignals(next, found, n, signals);
                made += found;
            }
            // Each batch except the last is full, so the remainder is the lane. If the stride were
            // 4, six noise oscillators would come as 4 and 2, and the fifth would read lane 0 of
            // the second batch.
            combineNoise(o, blocks[j], signals, used++ % noiseSignalStride, n);
        }
    }
}

void Voice::mixParallel(float* voice, const float* second, int32_t n) const {
    for (int32_t i = 0; i < n; ++i) voice[i] = voice[i] * filter1Gain + second[i] * filter2Gain;
}

Filter* Voice::distortionFilter() {
    return distortion.hasFilter() ? &distortion.filterA : nullptr;
}

void Voice::distortMono(float* voice, int32_t n) {
    if (!distortion.hasFilter()) distortion.processMono(voice, n);
}

void Voice::panInto(const float* voice, float* mix, int32_t n) const {
    // The gains in locals: the stores into the mix cannot change them.
    const float left = panLeft, right = panRight;
    switch (simdPath()) {
    case SimdPath::avx2:
        panVoiceAvx2(voice, mix, left, right, n);
        return;
    case SimdPath::sse2:
        panVoiceLanes<4>(voice, mix, left, right, n);
        return;
    case SimdPath::scalar:
        break;
    }
    for (int32_t i = 0; i < n; ++i) {
        const float y = voice[i];
        mix[2 * i] += y * left + denormalGuard;
        mix[2 * i + 1] += y * right + denormalGuard;
    }
}

// The first sample uses amp before any step, so the target is reached just after the block's last
// sample. State is written back at the end, which lets a block be rendered in several pieces.
void Voice::filterAndRamp(float* voice, int32_t n) {
    const float r = dcFilter.coefficient, step = ampStep;
    float lastIn = dcFilter.lastInLeft, lastOut = dcFilter.lastOutLeft, a = amp;
    for (int32_t i = 0; i < n; ++i) {
        voice[i] = dcFilterStep(voice[i], lastIn, lastOut, r) * a;
        a += step;
    }
    dcFilter.lastInLeft = lastIn;
    dcFilter.lastOutLeft = lastOut;
    amp = a;
}

void Voice::render(int32_t n, const VoiceBuffers& buffers) {
    float* voice = buffers.voiceBuffer;
    renderOscillators(voice, n, buffers.auxBus1, buffers.auxBus2);

    if (filterRouting == 2) {
        float* second = buffers.filterBuffer;
        // Filter 2 runs first because filter 1 then overwrites the shared input in place.
        filters[1].process(voice, second, n);
        filters[0].process(voice, voice, n);
        mixParallel(voice, second, n);
    } else if (filterRouting == 0) {
        filters[0].process(voice, voice, n);
    } else {
        filters[0].process(voice, voice, n);
        filters[1].process(voice, voice, n);
    }

    // Distortion comes before the amplitude ramp, so the envelope changes the loudness but not how
    // hard the distortion is driven.
    distortion.processMono(voice, n);
    filterAndRamp(voice, n);
    panInto(voice, buffers.channelBuffer, n);
}

} // namespace synth
