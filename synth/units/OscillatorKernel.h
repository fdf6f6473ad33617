// The oscillator's per-sample formulas, and their loops over vectors of
// samples, written once and compiled per instruction set: Oscillator.cpp (the
// scalar reference and the SSE2 vectors) and OscillatorAvx2.cpp each include
// this inside their own unnamed namespace, after its includes.
//
// The rise-fall, pulse and sine samples depend only on their own phase, which
// is phase + i * step for sample i of a block, so W consecutive samples of one
// oscillator fill a vector, whatever the other voices play. A vector whose
// samples all lie within one segment of the band-limited shapes (most of
// them, below the highest pitches) is found by one integer test on its first
// and last phase and takes that segment's formula in every lane; around a
// break point or the cycle's end each lane computes every case and keeps its
// own by selects. Each kept value comes out of exactly the operations of the
// scalar case, in the same order, so the samples are the same bit for bit.
#pragma once

#include "dsp/Numeric.h"
#include "synth/units/Oscillator.h"
#include "synth/units/OscillatorLanes.h"
#include "synth/units/PhaseModulationKernel.h"

#include <cstdint>

// Case bits of a band-limited sample: A (the previous phase lay before the
// break point), W (the last step wrapped through the cycle's end), B (the
// current phase lies before the break point), packed as A W B.
enum ShapeCase : uint32_t {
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

inline ShapeConstants shapeConstants(const synth::Oscillator& o) {
    ShapeConstants k;
    k.g = o.gain;
    k.c = dsp::unitFromPhase(o.threshold);
    k.w = dsp::unitFromPhase(o.phaseStep);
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
    return dsp::sinPolynomial(x);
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

// The scalar loops of modes 1 (rise-fall), 2 (pulse) and 3 (sine) over
// samples [from, to) of the block, starting at `phase`; return the phase after.
inline uint32_t shapeScalar(int32_t mode, const ShapeConstants& k, float* buffer, int32_t from, int32_t to,
                            uint32_t phase, uint32_t step, uint32_t threshold, bool ringOn) {
    if (mode == 1) {
        for (int32_t i = from; i < to; ++i, phase += step)
            combine<false>(
                buffer[i],
                riseFallSample(k, shapeCase(phase, step, threshold, k.caseMask), dsp::unitFromPhase(phase)),
                ringOn);
    } else if (mode == 2) {
        for (int32_t i = from; i < to; ++i, phase += step)
            combine<false>(
                buffer[i],
                pulseSample(k, shapeCase(phase, step, threshold, k.caseMask), dsp::unitFromPhase(phase)),
                ringOn);
    } else {
        for (int32_t i = from; i < to; ++i, phase += step)
            combine<false>(buffer[i], k.g * quarterWaveSine(phase), ringOn);
    }
    return phase;
}

// Adds (or, with ring on, multiplies) a vector into W samples of the buffer.
template <int W> inline void combineVector(float* at, typename PmVectors<W>::F y, bool ringOn) {
    typename PmVectors<W>::F b;
    __builtin_memcpy(&b, at, sizeof b);
    const auto out = ringOn ? b * y : b + y;
    __builtin_memcpy(at, &out, sizeof out);
}

// The sine over vectors of W samples from `phase`, in stretches of at most
// pmStretch samples and two passes: the folded arguments of every vector of
// the stretch first, then their polynomials, two vectors side by side, so
// that the double-precision chains of successive vectors overlap.
template <int W>
uint32_t sineLanes(float g, float* buffer, int32_t n, uint32_t phase, uint32_t step, bool ringOn) {
    using F = typename PmVectors<W>::F;
    using U = typename PmVectors<W>::U;
    using I = typename PmVectors<W>::I;
    using DH = typename PmVectors<W>::DH;
    constexpr int K = 2;
    U offsets;
    for (int l = 0; l < W; ++l) offsets[l] = static_cast<uint32_t>(l) * step;
    const uint32_t vectorStep = static_cast<uint32_t>(W) * step;
    const F gain = F{} + g;
    alignas(32) float folded[pmStretch];

    int32_t i = 0;
    while (n - i >= W) {
        const int32_t length = n - i < pmStretch ? (n - i) / W * W : pmStretch;
        for (int32_t v = 0; v < length; v += W, phase += vectorStep) {
            U q = ((U{} + phase) + offsets) + 0x40000000u;
            q = selectBits<U, I>(q >= 0x80000000u, ~q, q);
            const F u = __builtin_convertvector(sameBitsAs<I>(q >> 8), F) * 0x1p-23f;
            const F x = (1.0f + u) * 3.1415927410125732f - 4.71238899230957f;
            __builtin_memcpy(folded + v, &x, sizeof x);
        }
        float* at = buffer + i;
        int32_t v = 0;
        for (; v + K * W <= length; v += K * W) {
            DH low[K], high[K];
            for (int j = 0; j < K; ++j) {
                F x;
                __builtin_memcpy(&x, folded + v + j * W, sizeof x);
                low[j] = polynomialHalf<W>(lowToDouble<W>(x));
                high[j] = polynomialHalf<W>(highToDouble<W>(x));
            }
            for (int j = 0; j < K; ++j)
                combineVector<W>(at + v + j * W, gain * joinedToFloat<W>(low[j], high[j]), ringOn);
        }
        for (; v < length; v += W) {
            F x;
            __builtin_memcpy(&x, folded + v, sizeof x);
            combineVector<W>(at + v, gain * polynomial<W>(x), ringOn);
        }
        i += length;
    }
    return phase;
}

// Rise-fall (Mode 1) and pulse (Mode 2) over vectors of W samples; the tail
// of a block runs the scalar loop, and so does the sine (Mode 3) after its
// own vector loop.
template <int W, int Mode>
uint32_t shapeLanes(const ShapeConstants& k, float* buffer, int32_t n, uint32_t phase, uint32_t step,
                    uint32_t threshold, bool ringOn) {
    using F = typename PmVectors<W>::F;
    using U = typename PmVectors<W>::U;
    using I = typename PmVectors<W>::I;

    if constexpr (Mode == 3) {
        const int32_t whole = n / W * W;
        phase = sineLanes<W>(k.g, buffer, n, phase, step, ringOn);
        return shapeScalar(Mode, k, buffer, whole, n, phase, step, threshold, ringOn);
    }

    U offsets;
    for (int l = 0; l < W; ++l) offsets[l] = static_cast<uint32_t>(l) * step;
    const uint32_t vectorStep = static_cast<uint32_t>(W) * step;
    const uint64_t vectorSpan = static_cast<uint64_t>(W) * step;
    const U steps = U{} + step, thresholds = U{} + threshold;
    const F g = F{} + k.g;
    const F c = F{} + k.c;
    const F w = F{} + k.w;
    // The plain segments' slope factors: g + s * (-g / (1 - c)) is
    // g - s * (g / (1 - c)) bit for bit.
    const F risingFactor = F{} + k.gOverC, fallingFactor = F{} - k.gOverOneMinusC;

    int32_t i = 0;
    for (; i + W <= n; i += W, phase += vectorStep) {
        // Whether the vector's samples all lie within one segment: from the
        // phase before its first sample up to its last, no wrap and no
        // crossing of the break point. Then every case is 000 (falling) or
        // 101 (rising), for all lanes alike, and the integer test here
        // replaces the lanes' case bits. (With a step too small to resolve
        // the case keeps only B, which is uniform here as well.)
        const uint32_t before = phase - step;
        const uint64_t last = before + vectorSpan;
        const bool withinCycle = last <= 0xFFFFFFFFu;
        const bool allRising = withinCycle && threshold > last;
        const bool allFalling = withinCycle && threshold <= before;
        if (allRising || allFalling) {
            // Such a vector starts a run within the segment: the next
            // vector's phase before lies where this one's last did, so it
            // stays within the segment while its last phase stays below the
            // break point (rising) or within the cycle (falling).
            const uint64_t end = allRising ? uint64_t{threshold} - 1 : 0xFFFFFFFFu;
            const F factor = allRising ? risingFactor : fallingFactor;
            const F level = allRising ? g : -g;
            U ph = (U{} + phase) + offsets;
            for (uint64_t runLast = last;;) {
                F y;
                if constexpr (Mode == 1) {
                    const F phi = sameBitsAs<F>((ph >> 9) | 0x3F800000u) - 1.0f;
                    y = g + (2.0f * (phi - c) - w) * factor;
                } else {
                    y = level;
                }
                combineVector<W>(buffer + i, y, ringOn);
                runLast += vectorSpan;
                if (i + 2 * W > n || runLast > end) break;
                i += W;
                phase += vectorStep;
                ph += vectorStep;
            }
            continue;
        }
        // Around a break point or the cycle's end: every case in every lane.
        const U ph = (U{} + phase) + offsets;
        // Case bits as in shapeCase; the comparisons give all-ones lanes.
        const U a = sameBitsAs<U>((ph - steps) < thresholds) & 4u;
        const U wr = sameBitsAs<U>(ph < steps) & 2u;
        const U b = sameBitsAs<U>(ph < thresholds) & 1u;
        const U shape = (a | wr | b) & k.caseMask;
        const F phi = sameBitsAs<F>((ph >> 9) | 0x3F800000u) - 1.0f;
        const I rising = (shape == uint32_t{caseRising}) | (shape == uint32_t{caseImpossibleRising});
        const I crossed = shape == uint32_t{caseCrossed};
        const I wrapped = shape == uint32_t{caseWrapped};
        const I crossedWrapped = shape == uint32_t{caseCrossedWrapped};
        const I wrappedCrossed = shape == uint32_t{caseWrappedCrossed};
        F y;
        if constexpr (Mode == 1) {
            const F d = phi - c;
            const F gOverC = F{} + k.gOverC, gOverOneMinusC = F{} + k.gOverOneMinusC, invW = F{} + k.invW;
            const F slope = 2.0f * d - w;
            y = g - slope * gOverOneMinusC;
            y = selectBits<F, I>(rising, g + slope * gOverC, y);
            const F dw = d - w;
            const F e = 1.0f + d - w;
            const F span = (1.0f - w) * (2.0f * d + 1.0f - w);
            y = selectBits<F, I>(crossed, g + (-(d * d) * gOverOneMinusC - dw * dw * gOverC) * invW, y);
            y = selectBits<F, I>(wrapped, g - (-(e * e) * gOverOneMinusC - d * d * gOverC + g) * invW, y);
            y = selectBits<F, I>(crossedWrapped, g - (span * gOverC + g) * invW, y);
            y = selectBits<F, I>(wrappedCrossed, g - (-span * gOverOneMinusC + g) * invW, y);
        } else {
            const F gOverW = F{} + k.gOverW;
            y = selectBits<F, I>(rising, g, -g);
            y = selectBits<F, I>(crossed, g + 2.0f * (c - phi) * gOverW, y);
            y = selectBits<F, I>(wrapped, 2.0f * phi * gOverW - g, y);
            y = selectBits<F, I>(crossedWrapped, g + 2.0f * (k.c - 1.0f) * gOverW, y);
            y = selectBits<F, I>(wrappedCrossed, 2.0f * c * gOverW - g, y);
        }
        combineVector<W>(buffer + i, y, ringOn);
    }
    return shapeScalar(Mode, k, buffer, i, n, phase, step, threshold, ringOn);
}

template <int W>
uint32_t shapeLanesOfMode(int32_t mode, const ShapeConstants& k, float* buffer, int32_t n, uint32_t phase,
                          uint32_t step, uint32_t threshold, bool ringOn) {
    switch (mode) {
    case 1:
        return shapeLanes<W, 1>(k, buffer, n, phase, step, threshold, ringOn);
    case 2:
        return shapeLanes<W, 2>(k, buffer, n, phase, step, threshold, ringOn);
    default:
        return shapeLanes<W, 3>(k, buffer, n, phase, step, threshold, ringOn);
    }
}

// Filtered noise (mode 4) of up to K * W oscillators at once, one per lane,
// K vectors side by side: the noise filter is a recursion from sample to
// sample, so its lanes are different oscillators, and the K chains overlap
// instead of waiting for each other. Each lane runs Oscillator::render's
// noise loop step for step and leaves its signal in `signals` (sample i of
// lane l at i * noiseSignalStride + l); combineNoise adds or rings it into the
// oscillator's buffer, when the voice's order of oscillators comes to it.
template <int W, int K>
void noiseLanes(synth::Oscillator* const* oscillators, int32_t count, int32_t n, float* signals) {
    using F = typename PmVectors<W>::F;
    using U = typename PmVectors<W>::U;
    static_assert(K * W <= synth::noiseSignalStride);

    F f[K] = {}, damp[K] = {}, g[K] = {}, low[K] = {}, band[K] = {};
    U s[K] = {};
    for (int32_t j = 0; j < count; ++j) {
        const synth::Oscillator& o = *oscillators[j];
        const int32_t k = j / W, l = j % W;
        f[k][l] = o.noiseFreq;
        damp[k][l] = o.noiseDamp;
        g[k][l] = o.gain;
        low[k][l] = o.noiseLow;
        band[k][l] = o.noiseBand;
        s[k][l] = o.seed;
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < K; ++k) {
            s[k] = s[k] * 196314165u + 907633515u;                       // lcgNext
            const F x = sameBitsAs<F>((s[k] >> 9) | 0x40000000u) - 3.0f; // bipolarFromSeed
            low[k] = low[k] + f[k] * band[k];
            const F high = x - low[k] - damp[k] * band[k];
            band[k] = band[k] + f[k] * high;
            const F y = g[k] * (damp[k] * (high + low[k]) + band[k]);
            __builtin_memcpy(signals + i * synth::noiseSignalStride + k * W, &y, sizeof y);
        }
    }
    for (int32_t j = 0; j < count; ++j) {
        synth::Oscillator& o = *oscillators[j];
        const int32_t k = j / W, l = j % W;
        o.noiseLow = low[k][l];
        o.noiseBand = band[k][l];
        o.seed = s[k][l];
    }
}

// noiseLanes with as few vectors as the count needs.
template <int W>
void noiseLanesOfCount(synth::Oscillator* const* oscillators, int32_t count, int32_t n, float* signals) {
    static_assert(synth::noiseSignalStride == 16 && (W == 4 || W == 8));
    switch ((count + W - 1) / W) {
    case 1:
        return noiseLanes<W, 1>(oscillators, count, n, signals);
    case 2:
        return noiseLanes<W, 2>(oscillators, count, n, signals);
    default:
        if constexpr (W == 4) {
            if (count <= 3 * W) return noiseLanes<W, 3>(oscillators, count, n, signals);
            return noiseLanes<W, 4>(oscillators, count, n, signals);
        }
    }
}
