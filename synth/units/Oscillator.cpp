#include "synth/units/Oscillator.h"

#include "dsp/Numeric.h"
#include "synth/units/OscillatorLanes.h"
#include "synth/units/PhaseModulation.h"
#include "synth/units/SimdPath.h"

#include <cmath>
#include <immintrin.h>

namespace synth {

using namespace dsp;

namespace {
#include "synth/units/OscillatorKernel.h"

constexpr uint32_t noiseSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};
} // namespace

void Oscillator::reset(int32_t index) {
    phase = 0;
    noiseLow = 0.0f;
    noiseBand = 0.0f;
    seed = noiseSeeds[index >= 0 && index < 3 ? index : 0];
}

void Oscillator::setParams(const float* p, SetUpBatch* batch) {
    const float inputs[9] = {p[0], p[1], p[2], p[3], p[4], p[5], note, rateScale, referenceStep};
    if (!setUp.changed(inputs)) return;
    mode = roundToInt(p[0]);
    ring = roundToInt(p[1]);
    detune = (p[2] - 64.0f) + (p[3] - 64.0f) / 128.0f;
    retune(batch);
    gain = p[5] / 128.0f;
    const float c = p[4] / 128.0f;
    threshold = unitToPhase(c); // color 128 wraps to 0, the same as color 0
    noiseDamp = 1.0f - std::sqrt(c);
}

void Oscillator::retune(SetUpBatch* batch) {
    // Held at its largest value at 44,100 Hz (detune 64.5) so that low rates
    // keep the noise filter stable.
    // Only the noise reads it; setParams runs again (and so this) when the
    // mode changes, so no other mode needs the power of two.
    static const float maxNoiseFreq = spanPow2((64.5f + 64.0f) / 128.0f, 10.0f);
    const float inputs[5] = {(mode & 7) == 4 ? 1.0f : 0.0f, detune, note, rateScale, referenceStep};
    if (!pitchSetUp.changed(inputs)) return;
    if ((mode & 7) == 4)
        noiseFreq = std::fmin(spanPow2((detune + 64.0f) / 128.0f, 10.0f) * rateScale, maxNoiseFreq);
    // Steps of 2^31 or more fail the conversion and come back as 0x80000000,
    // which read unsigned is exactly half a cycle per sample.
    const float octaves = (note + detune - 60.0f) * 0.0833333358f;
    if (batch)
        batch->addOscillator(this, octaves);
    else
        finishRetune(pow2(octaves));
}

void Oscillator::render(float* buffer, int32_t n, const float* auxBus1, const float* auxBus2) {
    const bool ringOn = (ring & 1) != 0;
    const float g = gain;
    switch (mode & 7) {
    case 0:
        break;
    case 1:
    case 2:
    case 3: {
        const SimdPath path = simdPath();
        if (path == SimdPath::avx2) {
            phase = renderShapesAvx2(*this, buffer, n);
            break;
        }
        const ShapeConstants k = shapeConstants(*this);
        if (path == SimdPath::sse2)
            phase = shapeLanesOfMode<4>(mode & 7, k, buffer, n, phase, phaseStep, threshold, ringOn);
        else
            phase = shapeScalar(mode & 7, k, buffer, 0, n, phase, phaseStep, threshold, ringOn);
        break;
    }
    case 4: {
        float lowState = noiseLow, bandState = noiseBand;
        const float f = noiseFreq, damp = noiseDamp;
        uint32_t s = seed;
        for (int32_t i = 0; i < n; ++i) {
            s = lcgNext(s);
            const float x = bipolarFromSeed(s);
            lowState = lowState + f * bandState;
            const float high = x - lowState - damp * bandState;
            bandState = bandState + f * high;
            combine<false>(buffer[i], g * (damp * (high + lowState) + bandState), ringOn);
        }
        noiseLow = lowState;
        noiseBand = bandState;
        seed = s;
        break;
    }
    case 5: // y = g * fastSin(twoPi * (2 * buffer + 1 + unitFromPhase(phase))), in vector lanes
        phase = renderPhaseModulation(buffer, n, phase, phaseStep, g, ringOn);
        break;
    default: { // 6 and 7: a stereo bus, mixed down
        const float* bus = (mode & 7) == 6 ? auxBus1 : auxBus2;
        for (int32_t i = 0; i < n; ++i) {
            const float y = bus ? (bus[2 * i] + bus[2 * i + 1]) * g * 0.6f : 0.0f;
            combine<true>(buffer[i], y, ringOn);
        }
        break;
    }
    }
}

void renderNoiseSignals(Oscillator* const* oscillators, int32_t count, int32_t n, float* signals) {
    if (simdPath() == SimdPath::avx2)
        renderNoiseSignalsAvx2(oscillators, count, n, signals);
    else
        noiseLanesOfCount<4>(oscillators, count, n, signals);
}

void combineNoise(const Oscillator& o, float* buffer, const float* signals, int32_t j, int32_t n) {
    const float* y = signals + j;
    if ((o.ring & 1) != 0)
        for (int32_t i = 0; i < n; ++i) buffer[i] = buffer[i] * y[i * noiseSignalStride];
    else
        for (int32_t i = 0; i < n; ++i) buffer[i] = buffer[i] + y[i * noiseSignalStride];
}

} // namespace synth
