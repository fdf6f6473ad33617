// The phase-modulation oscillator's sample loop over vectors of samples,
// written once over the lane count and compiled per instruction set
// (PhaseModulation.cpp, PhaseModulationAvx2.cpp, each inside its own unnamed
// namespace). Every lane follows the scalar formula step for step:
//   y = gain * fastSin(twoPi * (2 * buffer + 1 + unitFromPhase(phase)))
// with fastSin's exact remainder and its fold done by selects. A vector with
// an angle beyond the exact remainder's range (|angle| >= 2^29, infinities,
// NaN) is handed to the scalar loop whole.
#pragma once

#include <cstdint>

// Vectors of W floats, and of W / 2 doubles in registers of the same size
// (the double-precision steps run on each half of a float vector).
template <int W> struct PmVectors {
    typedef float F __attribute__((vector_size(4 * W)));
    typedef float FH __attribute__((vector_size(2 * W)));
    typedef double DH __attribute__((vector_size(4 * W)));
    typedef uint32_t U __attribute__((vector_size(4 * W)));
    typedef int32_t I __attribute__((vector_size(4 * W)));
    typedef int64_t LH __attribute__((vector_size(4 * W)));
};

template <class To, class From> inline To sameBitsAs(const From& x) {
    static_assert(sizeof(To) == sizeof(From));
    To y;
    __builtin_memcpy(&y, &x, sizeof y);
    return y;
}

// The scalar loop, for the tail of a block and for out-of-range vectors.
inline void phaseModScalar(float* buffer, int32_t from, int32_t to, uint32_t phase, uint32_t step, float g,
                           bool ringOn) {
    for (int32_t i = from; i < to; ++i, phase += step) {
        const float y = g * dsp::fastSin(dsp::twoPi * (2.0f * buffer[i] + 1.0f + dsp::unitFromPhase(phase)));
        buffer[i] = ringOn ? buffer[i] * y : y;
    }
}

// The halves of a float vector, and a float vector from two halves.
template <int W> inline typename PmVectors<W>::FH lowHalf(typename PmVectors<W>::F v) {
    if constexpr (W == 8)
        return __builtin_shufflevector(v, v, 0, 1, 2, 3);
    else
        return __builtin_shufflevector(v, v, 0, 1);
}
template <int W> inline typename PmVectors<W>::FH highHalf(typename PmVectors<W>::F v) {
    if constexpr (W == 8)
        return __builtin_shufflevector(v, v, 4, 5, 6, 7);
    else
        return __builtin_shufflevector(v, v, 2, 3);
}
template <int W>
inline typename PmVectors<W>::F joined(typename PmVectors<W>::FH a, typename PmVectors<W>::FH b) {
    if constexpr (W == 8)
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    else
        return __builtin_shufflevector(a, b, 0, 1, 2, 3);
}

template <class V, class M> inline V selectBits(M mask, V a, V b) {
    return sameBitsAs<V>((mask & sameBitsAs<M>(a)) | (~mask & sameBitsAs<M>(b)));
}

// periodRemainder on half a vector of angles.
template <int W> inline typename PmVectors<W>::FH remainderHalf(typename PmVectors<W>::FH angle) {
    using DH = typename PmVectors<W>::DH;
    using LH = typename PmVectors<W>::LH;
    const double period = dsp::twoPi;
    const double rounder = 0x1.8p52;
    const LH signBit = LH{} + static_cast<int64_t>(0x8000000000000000ull);
    const DH xd = __builtin_convertvector(angle, DH);
    const DH q = (xd * (1.0 / period) + rounder) - rounder;
    const DH r = xd - q * period;
    DH f = selectBits<DH, LH>((xd >= 0.0) & (r < 0.0), r + period, r);
    f = selectBits<DH, LH>((xd < 0.0) & (r > 0.0), r - period, f);
    const DH fSigned = sameBitsAs<DH>((sameBitsAs<LH>(f) & ~signBit) | (sameBitsAs<LH>(xd) & signBit));
    return __builtin_convertvector(fSigned, typename PmVectors<W>::FH);
}

// sinPolynomial on half a vector.
template <int W> inline typename PmVectors<W>::FH polynomialHalf(typename PmVectors<W>::FH u) {
    using DH = typename PmVectors<W>::DH;
    const DH du = __builtin_convertvector(u, DH), v = du * du;
    const DH poly = du * (1.0 + v * (-0.16666 + v * (0.0083143 + v * (-0.00018542))));
    return __builtin_convertvector(poly, typename PmVectors<W>::FH);
}

template <int W>
uint32_t phaseModLanes(float* buffer, int32_t n, uint32_t phase, uint32_t step, float g, bool ringOn) {
    using F = typename PmVectors<W>::F;
    using U = typename PmVectors<W>::U;
    using I = typename PmVectors<W>::I;

    U offsets;
    for (int l = 0; l < W; ++l) offsets[l] = static_cast<uint32_t>(l) * step;
    const uint32_t vectorStep = static_cast<uint32_t>(W) * step;
    const F one = F{} + 1.0f;

    int32_t i = 0;
    for (; i + W <= n; i += W, phase += vectorStep) {
        F b;
        __builtin_memcpy(&b, buffer + i, sizeof b);
        const U ph = (U{} + phase) + offsets;
        const F unit = sameBitsAs<F>((ph >> 9) | 0x3F800000u) - 1.0f;
        const F angle = dsp::twoPi * (2.0f * b + 1.0f + unit);

        const F magnitude = sameBitsAs<F>(sameBitsAs<U>(angle) & 0x7FFFFFFFu);
        const I inRange = magnitude < 0x1p29f; // false for NaN
        I all = inRange;
        if constexpr (W == 8) {
            all &= __builtin_shufflevector(all, all, 4, 5, 6, 7, 0, 1, 2, 3);
            all &= __builtin_shufflevector(all, all, 2, 3, 0, 1, 6, 7, 4, 5);
            all &= __builtin_shufflevector(all, all, 1, 0, 3, 2, 5, 4, 7, 6);
        } else {
            all &= __builtin_shufflevector(all, all, 2, 3, 0, 1);
            all &= __builtin_shufflevector(all, all, 1, 0, 3, 2);
        }
        if (__builtin_expect(all[0] == 0, 0)) {
            phaseModScalar(buffer, i, i + W, phase, step, g, ringOn);
            continue;
        }

        // The exact remainder, then the fold, as fastSin.
        F t = joined<W>(remainderHalf<W>(lowHalf<W>(angle)), remainderHalf<W>(highHalf<W>(angle)));
        t = selectBits<F, I>(t < 0.0f, t + dsp::twoPi, t);
        const I top = t > 4.71238899230957f;
        const I rising = t <= 1.5707963705062866f;
        const F u =
            selectBits<F, I>(top, t - dsp::twoPi, selectBits<F, I>(rising, t, t - 3.14159265358979323846f));
        const F sign = selectBits<F, I>(top | rising, one, -one);
        const F poly = joined<W>(polynomialHalf<W>(lowHalf<W>(u)), polynomialHalf<W>(highHalf<W>(u)));
        const F y = g * (sign * poly);

        const F out = ringOn ? b * y : y;
        __builtin_memcpy(buffer + i, &out, sizeof out);
    }
    phaseModScalar(buffer, i, n, phase, step, g, ringOn);
    return phase + static_cast<uint32_t>(n - i) * step;
}
