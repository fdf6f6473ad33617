#include "synth/units/Oscillator.h"

#include "dsp/Numeric.h"
#include "synth/units/PhaseModulation.h"

#include <cmath>

namespace {

constexpr uint32_t noiseSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

// Case bits of a band-limited sample: A (the previous phase lay before the
// break point), W (the last step wrapped through the cycle's end), B (the
// current phase lies before the break point), packed as A W B.
enum : uint32_t {
    caseFalling = 0b000, // also 110, which a continuous phase cannot produce
    caseRising = 0b101,  // also 001, likewise impossible
    caseCrossed = 0b100, // crossed the break point
    caseWrapped = 0b011, // wrapped into the rising part
    caseCrossedWrapped = 0b111,
    caseWrappedCrossed = 0b010,
    caseImpossibleRising = 0b001,
    caseImpossibleFalling = 0b110,
};

// Values read once per render call by the band-limited shapes.
struct ShapeConstants {
    float g, c, w;
    float gOverC;         // g / c
    float gOverOneMinusC; // g / (1 - c)
    float invW;           // 1 / w
    float gOverW;         // g / w
    uint32_t caseMask;    // keeps only B when the step is too small to cross anything
};

ShapeConstants shapeConstants(const Oscillator& o) {
    ShapeConstants k;
    k.g = o.gain;
    k.c = unitFromPhase(o.threshold);
    k.w = unitFromPhase(o.phaseStep);
    // With color 0 the rising part is empty and g / c is never used (no phase
    // lies below a break point at 0); keep it finite anyway.
    k.gOverC = k.c > 0.0f ? k.g / k.c : 0.0f;
    k.gOverOneMinusC = k.g / (1.0f - k.c);
    // A step below 2^9 reads as w = 0, where the crossing means would divide
    // by zero. Such a step is far below audibility, so each sample simply takes
    // the segment value at the current phase: the case keeps only B.
    const bool stepVisible = k.w > 0.0f;
    k.invW = stepVisible ? 1.0f / k.w : 0.0f;
    k.gOverW = stepVisible ? k.g / k.w : 0.0f;
    k.caseMask = stepVisible ? 0b111u : 0b001u;
    return k;
}

inline uint32_t shapeCase(uint32_t phase, uint32_t step, uint32_t threshold, uint32_t mask) {
    const uint32_t a = (phase - step) < threshold;
    const uint32_t w = phase < step;
    const uint32_t b = phase < threshold;
    return ((a << 2) | (w << 1) | b) & mask;
}

// Mean of the rise-fall wave over the interval just covered.
inline float riseFallSample(const ShapeConstants& k, uint32_t shape, float phi) {
    const float g = k.g, w = k.w, d = phi - k.c;
    switch (shape) {
    case caseRising:
    case caseImpossibleRising:
        return g + (2.0f * d - w) * k.gOverC;
    case caseCrossed: {
        const float dw = d - w;
        return g + (-(d * d) * k.gOverOneMinusC - dw * dw * k.gOverC) * k.invW;
    }
    case caseWrapped: {
        const float e = 1.0f + d - w;
        return g - (-(e * e) * k.gOverOneMinusC - d * d * k.gOverC + g) * k.invW;
    }
    case caseCrossedWrapped:
        return g - ((1.0f - w) * (2.0f * d + 1.0f - w) * k.gOverC + g) * k.invW;
    case caseWrappedCrossed:
        return g - (-((1.0f - w) * (2.0f * d + 1.0f - w)) * k.gOverOneMinusC + g) * k.invW;
    default: // falling, and the impossible 110
        return g - (2.0f * d - w) * k.gOverOneMinusC;
    }
}

// Mean of the pulse wave over the interval just covered.
inline float pulseSample(const ShapeConstants& k, uint32_t shape, float phi) {
    const float g = k.g;
    switch (shape) {
    case caseRising:
    case caseImpossibleRising:
        return g;
    case caseCrossed:
        return g + 2.0f * (k.c - phi) * k.gOverW;
    case caseWrapped:
        return 2.0f * phi * k.gOverW - g;
    case caseCrossedWrapped:
        return g + 2.0f * (k.c - 1.0f) * k.gOverW;
    case caseWrappedCrossed:
        return 2.0f * k.c * k.gOverW - g;
    default:
        return -g;
    }
}

// Sine of a phase without a range reduction: the phase is folded onto the
// rising quarter wave in integer arithmetic, then mapped to [-pi/2, pi/2).
inline float quarterWaveSine(uint32_t phase) {
    uint32_t q = phase + 0x40000000u;
    if (q >= 0x80000000u) q = ~q;
    const float u = static_cast<float>(q >> 8) * 0x1p-23f;
    const float x = (1.0f + u) * 3.1415927410125732f - 4.71238899230957f;
    return sinPolynomial(x);
}

// Writes y into the buffer sample by the mode's combination rule.
template <bool Replace> inline void combine(float& sample, float y, bool ringOn) {
    if (ringOn)
        sample = sample * y;
    else if (Replace)
        sample = y;
    else
        sample = sample + y;
}

} // namespace

void Oscillator::reset(int32_t index) {
    phase = 0;
    noiseLow = 0.0f;
    noiseBand = 0.0f;
    seed = noiseSeeds[index >= 0 && index < 3 ? index : 0];
}

void Oscillator::setParams(const float* p) {
    const float inputs[9] = {p[0], p[1], p[2], p[3], p[4], p[5], note, rateScale, referenceStep};
    if (!setUp.changed(inputs)) return;
    mode = roundToInt(p[0]);
    ring = roundToInt(p[1]);
    detune = (p[2] - 64.0f) + (p[3] - 64.0f) / 128.0f;
    retune();
    gain = p[5] / 128.0f;
    const float c = p[4] / 128.0f;
    threshold = unitToPhase(c); // color 128 wraps to 0, the same as color 0
    noiseDamp = 1.0f - std::sqrt(c);
}

void Oscillator::retune() {
    // Held at its largest value at 44,100 Hz (detune 64.5) so that low rates
    // keep the noise filter stable.
    static const float maxNoiseFreq = spanPow2((64.5f + 64.0f) / 128.0f, 10.0f);
    noiseFreq = std::fmin(spanPow2((detune + 64.0f) / 128.0f, 10.0f) * rateScale, maxNoiseFreq);
    // Steps of 2^31 or more fail the conversion and come back as 0x80000000,
    // which read unsigned is exactly half a cycle per sample.
    const float octaves = (note + detune - 60.0f) * 0.0833333358f;
    phaseStep = static_cast<uint32_t>(roundToInt(pow2(octaves) * referenceStep));
}

void Oscillator::render(float* buffer, int32_t n, const float* auxBus1, const float* auxBus2) {
    const bool ringOn = (ring & 1) != 0;
    const float g = gain;
    switch (mode & 7) {
    case 0:
        break;
    case 1: {
        const ShapeConstants k = shapeConstants(*this);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t shape = shapeCase(phase, phaseStep, threshold, k.caseMask);
            combine<false>(buffer[i], riseFallSample(k, shape, unitFromPhase(phase)), ringOn);
            phase += phaseStep;
        }
        break;
    }
    case 2: {
        const ShapeConstants k = shapeConstants(*this);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t shape = shapeCase(phase, phaseStep, threshold, k.caseMask);
            combine<false>(buffer[i], pulseSample(k, shape, unitFromPhase(phase)), ringOn);
            phase += phaseStep;
        }
        break;
    }
    case 3:
        for (int32_t i = 0; i < n; ++i) {
            combine<false>(buffer[i], g * quarterWaveSine(phase), ringOn);
            phase += phaseStep;
        }
        break;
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
