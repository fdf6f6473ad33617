// The reverb's lane loops, written once over the lane count W and compiled
// per instruction set (Reverb.cpp for SSE2 with W = 4, ReverbAvx2.cpp for
// AVX2 with W = 8, each inside its own unnamed namespace). Every lane does
// exactly the scalar operations of its sample, and every result goes through
// the underflow test of UnderflowWatch (see Reverb.cpp): each loop returns
// whether one of its results was below the normal range. Leftovers shorter
// than a vector run the scalar formula through an UnderflowWatch.
#pragma once

#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/units/SimdPath.h"

#include <cstdint>

template <int W> struct ReverbVectors {
    typedef float F __attribute__((vector_size(4 * W)));
    typedef int32_t M __attribute__((vector_size(4 * W)));
};

struct UnderflowWatch {
    bool seen = false;

    float mul(float a, float b) {
        const float r = a * b;
        seen |= (unsigned(magnitude(r) < smallestNormal) & unsigned(magnitude(a) != 0) &
                 unsigned(magnitude(b) != 0)) != 0;
        return r;
    }
    float add(float a, float b) { return checkSum(a + b); }
    float sub(float a, float b) { return checkSum(a - b); }

  private:
    // Tested on the bits: with the sign cleared they lie below FLT_MIN's
    // exactly for the values below the normal range (zero included), are 0
    // exactly for a zero, and lie above every number's for NaN.
    static constexpr uint32_t smallestNormal = 0x00800000u;
    static uint32_t magnitude(float x) { return dsp::floatBits(x) & 0x7FFFFFFFu; }
    float checkSum(float r) {
        seen |= magnitude(r) - 1u < smallestNormal - 1u; // a denormal, not zero
        return r;
    }
};

// The watch's tests on vectors, on the bits as integers: a value's bits with
// the sign cleared lie below those of FLT_MIN exactly when it is below the
// normal range in magnitude (zero included), and are 0 exactly for a zero;
// NaN's lie above every number's, as NaN is no zero and not below FLT_MIN.
constexpr int32_t reverbSmallestNormalBits = 0x00800000;

template <class M, class F> inline M reverbMagnitude(F v) {
    return (M)v & 0x7FFFFFFF;
}
// A sum below the normal range: a denormal, not zero.
template <class M> inline M reverbTinySum(M magnitude) {
    return (magnitude > 0) & (magnitude < reverbSmallestNormalBits);
}
// A product below the normal range although neither factor is zero.
template <class M> inline M reverbTinyProduct(M product, M aNonZero, M bMagnitude) {
    return (product < reverbSmallestNormalBits) & aNonZero & (bMagnitude > 0);
}
template <class M> inline bool reverbAnyLane(M m) {
    bool any = false;
    for (int32_t l = 0; l < static_cast<int32_t>(sizeof m / sizeof m[0]); ++l) any |= m[l] != 0;
    return any;
}

// input[i] = send[i] * gain + denormalGuard.
template <int W> bool reverbInput(const float* send, float gain, float* input, int32_t n) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    using F = typename ReverbVectors<W>::F;
    using M = typename ReverbVectors<W>::M;
    const F g = F{} + gain;
    const M gNonZero = reverbMagnitude<M>(g) > 0;
    M seen = {};
    int32_t i = 0;
    for (; i + W <= n; i += W) {
        F s;
        __builtin_memcpy(&s, send + i, sizeof s);
        const F p = s * g;
        seen |= reverbTinyProduct<M>(reverbMagnitude<M>(p), gNonZero, reverbMagnitude<M>(s));
        const F x = p + dsp::denormalGuard;
        seen |= reverbTinySum<M>(reverbMagnitude<M>(x));
        __builtin_memcpy(input + i, &x, sizeof x);
    }
    UnderflowWatch watch;
    for (; i < n; ++i) input[i] = watch.add(watch.mul(send[i], gain), dsp::denormalGuard);
    return watch.seen || reverbAnyLane(seen);
}

// The eight combs of both sides (left 1-4, right 1-4) in lanes over the
// sample-major table of their lines' slots (sample i at table[8 * i]), which
// they overwrite with their new values; state holds the eight lowpass states.
// A comb that inverts its input adds -x where the scalar form takes x away
// (the same result).
template <int W>
bool reverbCombs(const float* input, float* table, const float* gains, float damping, float* state,
                 int32_t n) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    using F = typename ReverbVectors<W>::F;
    using M = typename ReverbVectors<W>::M;
    constexpr int32_t perSample = 8 / W;
    F gain, polarity, c[perSample];
    for (int32_t l = 0; l < W; ++l) {
        gain[l] = gains[l & 3];
        polarity[l] = (l & 1) ? -1.0f : 1.0f; // combs 2 and 4 invert
    }
    for (int32_t v = 0; v < perSample; ++v) __builtin_memcpy(&c[v], state + W * v, sizeof c[v]);
    const F damp = F{} + damping;
    const M gainNonZero = reverbMagnitude<M>(gain) > 0, dampNonZero = reverbMagnitude<M>(damp) > 0;
    M seen = {};
    for (int32_t i = 0; i < n; ++i) {
        const F x = polarity * input[i]; // exact: a sign change
        for (int32_t v = 0; v < perSample; ++v) {
            F y;
            __builtin_memcpy(&y, table + 8 * i + W * v, sizeof y);
            const F gy = gain * y;
            seen |= reverbTinyProduct<M>(reverbMagnitude<M>(gy), gainNonZero, reverbMagnitude<M>(y));
            const F fed = gy + x;
            seen |= reverbTinySum<M>(reverbMagnitude<M>(fed));
            const F diff = fed - c[v];
            const M diffMagnitude = reverbMagnitude<M>(diff);
            seen |= reverbTinySum<M>(diffMagnitude);
            const F step = damp * diff;
            seen |= reverbTinyProduct<M>(reverbMagnitude<M>(step), dampNonZero, diffMagnitude);
            c[v] = c[v] + step;
            seen |= reverbTinySum<M>(reverbMagnitude<M>(c[v]));
            __builtin_memcpy(table + 8 * i + W * v, &c[v], sizeof y);
        }
    }
    for (int32_t v = 0; v < perSample; ++v) __builtin_memcpy(state + W * v, &c[v], sizeof c[v]);
    return reverbAnyLane(seen);
}

// One allpass over a piece of m samples whose line slots z do not wrap:
// v = x + g * z goes into the line, x becomes z - g * v.
template <int W> bool reverbAllpass(float* z, float* x, int32_t m, float g) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    using F = typename ReverbVectors<W>::F;
    using M = typename ReverbVectors<W>::M;
    const F gv = F{} + g;
    const M gNonZero = reverbMagnitude<M>(gv) > 0;
    M seen = {};
    int32_t j = 0;
    for (; j + W <= m; j += W) {
        F zj, xj;
        __builtin_memcpy(&zj, z + j, sizeof zj);
        __builtin_memcpy(&xj, x + j, sizeof xj);
        const F gz = gv * zj;
        seen |= reverbTinyProduct<M>(reverbMagnitude<M>(gz), gNonZero, reverbMagnitude<M>(zj));
        const F v = xj + gz;
        const M vMagnitude = reverbMagnitude<M>(v);
        seen |= reverbTinySum<M>(vMagnitude);
        __builtin_memcpy(z + j, &v, sizeof v);
        const F gvv = gv * v;
        seen |= reverbTinyProduct<M>(reverbMagnitude<M>(gvv), gNonZero, vMagnitude);
        const F y = zj - gvv;
        seen |= reverbTinySum<M>(reverbMagnitude<M>(y));
        __builtin_memcpy(x + j, &y, sizeof y);
    }
    UnderflowWatch watch;
    for (; j < m; ++j) {
        const float zj = z[j];
        const float v = watch.add(x[j], watch.mul(g, zj));
        z[j] = v;
        x[j] = watch.sub(zj, watch.mul(g, v));
    }
    return watch.seen || reverbAnyLane(seen);
}

// The low cut's output added to the interleaved mix, given both sides' signal
// a and their low-cut states low (low[0] before the block, low[i + 1] after
// sample i, as the chain low + lowCut * (a - low) computed them): each lane
// computes its sample's step again (the same values) for the tests, then
// mix += a - low.
template <int W>
bool reverbLowCutOut(const float* const* a, const float* const* low, float lowCut, float* mix, int32_t n) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    using F = typename ReverbVectors<W>::F;
    using M = typename ReverbVectors<W>::M;
    const F cut = F{} + lowCut;
    const M cutNonZero = reverbMagnitude<M>(cut) > 0;
    M seen = {};
    int32_t i = 0;
    for (; i + W <= n; i += W) {
        F out[2];
        for (int32_t side = 0; side < 2; ++side) {
            F ai, previous;
            __builtin_memcpy(&ai, a[side] + i, sizeof ai);
            __builtin_memcpy(&previous, low[side] + i, sizeof previous);
            const F diff = ai - previous;
            const M diffMagnitude = reverbMagnitude<M>(diff);
            seen |= reverbTinySum<M>(diffMagnitude);
            const F step = cut * diff;
            seen |= reverbTinyProduct<M>(reverbMagnitude<M>(step), cutNonZero, diffMagnitude);
            const F current = previous + step;
            seen |= reverbTinySum<M>(reverbMagnitude<M>(current));
            out[side] = ai - current;
            seen |= reverbTinySum<M>(reverbMagnitude<M>(out[side]));
        }
        F pair[2];
        if constexpr (W == 8) {
            pair[0] = __builtin_shufflevector(out[0], out[1], 0, 8, 1, 9, 2, 10, 3, 11);
            pair[1] = __builtin_shufflevector(out[0], out[1], 4, 12, 5, 13, 6, 14, 7, 15);
        } else {
            pair[0] = __builtin_shufflevector(out[0], out[1], 0, 4, 1, 5);
            pair[1] = __builtin_shufflevector(out[0], out[1], 2, 6, 3, 7);
        }
        for (int32_t h = 0; h < 2; ++h) {
            F m;
            __builtin_memcpy(&m, mix + 2 * i + W * h, sizeof m);
            m = m + pair[h];
            seen |= reverbTinySum<M>(reverbMagnitude<M>(m));
            __builtin_memcpy(mix + 2 * i + W * h, &m, sizeof m);
        }
    }
    UnderflowWatch watch;
    for (; i < n; ++i)
        for (int32_t side = 0; side < 2; ++side) {
            const float previous = low[side][i];
            const float current = watch.add(previous, watch.mul(lowCut, watch.sub(a[side][i], previous)));
            mix[2 * i + side] = watch.add(mix[2 * i + side], watch.sub(a[side][i], current));
        }
    return watch.seen || reverbAnyLane(seen);
}

template <int W> constexpr ReverbKernels reverbKernels() {
    return {reverbInput<W>, reverbCombs<W>, reverbAllpass<W>, reverbLowCutOut<W>};
}
