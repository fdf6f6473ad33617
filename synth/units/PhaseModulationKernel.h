// The phase-modulation oscillator's sample loop over vectors of samples,
// written once over the lane count and compiled per instruction set
// (PhaseModulation.cpp, PhaseModulationAvx2.cpp, each inside its own unnamed
// namespace). Every lane follows the scalar formula step for step:
//   y = gain * fastSin(twoPi * (2 * buffer + 1 + unitFromPhase(phase)))
// with fastSin's exact remainder and its fold done by selects. The remainder
// runs in single precision while every angle of the vector lies below 2^14 in
// magnitude (all that audio reaches), in double precision below 2^29, and a
// vector with an angle beyond that (infinities, NaN) is handed to the scalar
// loop whole. The block goes in stretches of two passes (remainders and folds,
// then the polynomials), so that many vectors' chains are in flight at once.
#pragma once

#include <cstdint>
#include <immintrin.h>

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

// The bits of a float, as a constant for the masks below.
constexpr uint32_t floatBitsOf(float x) {
    return __builtin_bit_cast(uint32_t, x);
}

template <class V, class M> inline V selectBits(M mask, V a, V b) {
    return sameBitsAs<V>((mask & sameBitsAs<M>(a)) | (~mask & sameBitsAs<M>(b)));
}

// The two halves of a float vector in double precision, and back (each
// conversion to float rounds once, as the scalar cast does).
template <int W> inline typename PmVectors<W>::DH lowToDouble(typename PmVectors<W>::F v) {
#if defined(__AVX__)
    if constexpr (W == 8)
        return sameBitsAs<typename PmVectors<W>::DH>(
            _mm256_cvtps_pd(_mm256_castps256_ps128(sameBitsAs<__m256>(v))));
#endif
    if constexpr (W == 4) return sameBitsAs<typename PmVectors<W>::DH>(_mm_cvtps_pd(sameBitsAs<__m128>(v)));
    return __builtin_convertvector(lowHalf<W>(v), typename PmVectors<W>::DH);
}
template <int W> inline typename PmVectors<W>::DH highToDouble(typename PmVectors<W>::F v) {
#if defined(__AVX__)
    if constexpr (W == 8)
        return sameBitsAs<typename PmVectors<W>::DH>(
            _mm256_cvtps_pd(_mm256_extractf128_ps(sameBitsAs<__m256>(v), 1)));
#endif
    if constexpr (W == 4) {
        const __m128 x = sameBitsAs<__m128>(v);
        return sameBitsAs<typename PmVectors<W>::DH>(_mm_cvtps_pd(_mm_movehl_ps(x, x)));
    }
    return __builtin_convertvector(highHalf<W>(v), typename PmVectors<W>::DH);
}
template <int W>
inline typename PmVectors<W>::F joinedToFloat(typename PmVectors<W>::DH low, typename PmVectors<W>::DH high) {
#if defined(__AVX__)
    if constexpr (W == 8) {
        const __m128 a = _mm256_cvtpd_ps(sameBitsAs<__m256d>(low)),
                     b = _mm256_cvtpd_ps(sameBitsAs<__m256d>(high));
        return sameBitsAs<typename PmVectors<W>::F>(_mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1));
    }
#endif
    if constexpr (W == 4)
        return sameBitsAs<typename PmVectors<W>::F>(
            _mm_movelh_ps(_mm_cvtpd_ps(sameBitsAs<__m128d>(low)), _mm_cvtpd_ps(sameBitsAs<__m128d>(high))));
    using FH = typename PmVectors<W>::FH;
    return joined<W>(__builtin_convertvector(low, FH), __builtin_convertvector(high, FH));
}

// Whether any lane of a comparison result is set.
template <int W> inline bool anyLane(typename PmVectors<W>::I mask) {
#if defined(__AVX__)
    if constexpr (W == 8) return _mm256_movemask_ps(sameBitsAs<__m256>(mask)) != 0;
#endif
    if constexpr (W == 4) return _mm_movemask_ps(sameBitsAs<__m128>(mask)) != 0;
    bool any = false;
    for (int l = 0; l < W; ++l) any |= mask[l] != 0;
    return any;
}

// periodRemainder on half a vector of angles, in double precision.
template <int W> inline typename PmVectors<W>::DH remainderHalf(typename PmVectors<W>::DH xd) {
    using DH = typename PmVectors<W>::DH;
    using LH = typename PmVectors<W>::LH;
    const double period = dsp::twoPi;
    const double rounder = 0x1.8p52;
    const LH signBit = LH{} + static_cast<int64_t>(0x8000000000000000ull);
    const DH q = (xd * (1.0 / period) + rounder) - rounder;
    const DH r = xd - q * period;
    DH f = selectBits<DH, LH>((xd >= 0.0) & (r < 0.0), r + period, r);
    f = selectBits<DH, LH>((xd < 0.0) & (r > 0.0), r - period, f);
    return sameBitsAs<DH>((sameBitsAs<LH>(f) & ~signBit) | (sameBitsAs<LH>(xd) & signBit));
}

// sinPolynomial on half a vector, in double precision.
template <int W> inline typename PmVectors<W>::DH polynomialHalf(typename PmVectors<W>::DH du) {
    using DH = typename PmVectors<W>::DH;
    const DH v = du * du;
    return du * (1.0 + v * (-0.16666 + v * (0.0083143 + v * (-0.00018542))));
}

// sinPolynomial on a vector.
template <int W> inline typename PmVectors<W>::F polynomial(typename PmVectors<W>::F u) {
    return joinedToFloat<W>(polynomialHalf<W>(lowToDouble<W>(u)), polynomialHalf<W>(highToDouble<W>(u)));
}

// The remainder of fastSin, folded to [0, twoPi) as fastSin folds it, in
// single precision for |angle| < 2^14. The period P = 13176795 * 2^-21 splits
// into a head of 12 significant bits, 6.283203125, and a tail of 6,
// -37 * 2^-21. With q the nearest integer to angle / P (|q| < 2^12), q * head
// and q * tail are exact products, angle - q * head is exact (a multiple of
// the angle's unit in the last place, or of 2^-21, below 8 in magnitude), and
// so is the difference r = angle - q * P, which is a float. r lies in
// [-P/2, P/2] up to a rounding of q; the C library's remainder with the sign
// of the angle is r, or r +- P, exact as well; fastSin then adds P to a
// negative remainder, one rounding, which is the same float as r + P. A zero
// remainder keeps the angle's sign, as the double steps' copysign gives it.
template <int W> inline typename PmVectors<W>::F smallAngleRemainder(typename PmVectors<W>::F angle) {
    using F = typename PmVectors<W>::F;
    using U = typename PmVectors<W>::U;
    const F rounder = F{} + 0x1.8p23f; // adding and taking it away rounds to an integer
    const F q = (angle * 0.15915493667125702f + rounder) - rounder;
    const F r = (angle - q * 6.283203125f) - q * -1.7642974853515625e-05f;
    const U angleSign = sameBitsAs<U>(angle) & 0x80000000u;
    if constexpr (W == 4) {
        // SSE2 has no blend, and a select costs three operations: r + P
        // where r is negative and r + 0 elsewhere, which is r again except at
        // r = -0; a zero r gives +0 either way, and the angle's sign goes on.
        const F folded = r + sameBitsAs<F>(sameBitsAs<U>(r < 0.0f) & floatBitsOf(dsp::twoPi));
        return sameBitsAs<F>(sameBitsAs<U>(folded) | (sameBitsAs<U>(r == 0.0f) & angleSign));
    } else {
        using I = typename PmVectors<W>::I;
        const F folded = selectBits<F, I>(r < 0.0f, r + dsp::twoPi, r);
        return selectBits<F, I>(r == 0.0f, sameBitsAs<F>(angleSign), folded);
    }
}

// fastSin's fold of a remainder t in [0, twoPi) onto the polynomial's range:
// t - twoPi above 3 pi / 2, t up to pi / 2, t - pi between, where `flip`
// gets the sign bit (the fold's sign of -1, which multiplies exactly).
template <int W>
inline typename PmVectors<W>::F foldRemainder(typename PmVectors<W>::F t, typename PmVectors<W>::U& flip) {
    using F = typename PmVectors<W>::F;
    using U = typename PmVectors<W>::U;
    using I = typename PmVectors<W>::I;
    const I top = t > 4.71238899230957f;
    const I rising = t <= 1.5707963705062866f;
    const U middle = sameBitsAs<U>(~(top | rising));
    flip = middle & 0x80000000u;
    if constexpr (W == 4) // without a blend: each lane subtracts its own amount, +0 leaving t as it is
        return t - sameBitsAs<F>((sameBitsAs<U>(top) & floatBitsOf(dsp::twoPi)) |
                                 (middle & floatBitsOf(3.14159265358979323846f)));
    else
        return selectBits<F, I>(top, t - dsp::twoPi,
                                selectBits<F, I>(rising, t, t - 3.14159265358979323846f));
}

// The same from the double steps, for |angle| < 2^29.
template <int W> inline typename PmVectors<W>::F largeAngleRemainder(typename PmVectors<W>::F angle) {
    using F = typename PmVectors<W>::F;
    using I = typename PmVectors<W>::I;
    const F t =
        joinedToFloat<W>(remainderHalf<W>(lowToDouble<W>(angle)), remainderHalf<W>(highToDouble<W>(angle)));
    return selectBits<F, I>(t < 0.0f, t + dsp::twoPi, t);
}

// One vector of W samples from `phase`; false, leaving the buffer alone, for
// a vector with an angle beyond 2^29 in magnitude (infinities, NaN).
template <int W>
inline bool phaseModVector(float* at, uint32_t phase, typename PmVectors<W>::U offsets, float g,
                           bool ringOn) {
    using F = typename PmVectors<W>::F;
    using U = typename PmVectors<W>::U;
    F b;
    __builtin_memcpy(&b, at, sizeof b);
    const U ph = (U{} + phase) + offsets;
    const F unit = sameBitsAs<F>((ph >> 9) | 0x3F800000u) - 1.0f;
    const F angle = dsp::twoPi * (2.0f * b + 1.0f + unit);

    // The remainder, by the cheapest steps exact for every lane.
    const F magnitude = sameBitsAs<F>(sameBitsAs<U>(angle) & 0x7FFFFFFFu);
    F t;
    if (__builtin_expect(!anyLane<W>(~(magnitude < 0x1p14f)), 1))
        t = smallAngleRemainder<W>(angle);
    else if (!anyLane<W>(~(magnitude < 0x1p29f))) // NaN is out of range
        t = largeAngleRemainder<W>(angle);
    else
        return false;

    // The fold, as fastSin; its sign of -1 or 1 multiplies exactly, so it is
    // the polynomial's sign bit flipped or kept.
    U flip;
    const F poly = polynomial<W>(foldRemainder<W>(t, flip));
    const F y = g * sameBitsAs<F>(sameBitsAs<U>(poly) ^ flip);

    const F out = ringOn ? b * y : y;
    __builtin_memcpy(at, &out, sizeof out);
    return true;
}

// Samples per stretch of the two passes below (a multiple of every vector
// width), held in scratch arrays on the stack.
constexpr int32_t pmStretch = 128;

// The first pass over K vectors from `at` (at phases from `phase`): each
// lane's remainder and fold, stored as the polynomial's argument (`folded`)
// and the gain with the fold's sign (`gains`). True if every angle lies below
// 2^14 in magnitude; otherwise what it stored means nothing and the vectors go
// to phaseModVector.
template <int W, int K>
inline bool foldVectors(const float* at, float* folded, float* gains, uint32_t phase,
                        typename PmVectors<W>::U offsets, uint32_t vectorStep, float g) {
    using F = typename PmVectors<W>::F;
    using U = typename PmVectors<W>::U;
    using I = typename PmVectors<W>::I;
    F angle[K], t[K];
    I outside{};
    for (int j = 0; j < K; ++j) {
        F b;
        __builtin_memcpy(&b, at + j * W, sizeof b);
        const U ph = (U{} + (phase + static_cast<uint32_t>(j) * vectorStep)) + offsets;
        const F unit = sameBitsAs<F>((ph >> 9) | 0x3F800000u) - 1.0f;
        angle[j] = dsp::twoPi * (2.0f * b + 1.0f + unit);
        const F magnitude = sameBitsAs<F>(sameBitsAs<U>(angle[j]) & 0x7FFFFFFFu);
        outside |= ~(magnitude < 0x1p14f);
    }
    for (int j = 0; j < K; ++j) t[j] = smallAngleRemainder<W>(angle[j]);
    for (int j = 0; j < K; ++j) {
        // The fold, as fastSin; its sign of -1 or 1 multiplies exactly, so
        // it goes onto the gain: g * (sign * p) is (sign * g) * p, bit for bit.
        U flip;
        const F u = foldRemainder<W>(t[j], flip);
        const F signedGain = sameBitsAs<F>(sameBitsAs<U>(F{} + g) ^ flip);
        __builtin_memcpy(folded + j * W, &u, sizeof u);
        __builtin_memcpy(gains + j * W, &signedGain, sizeof signedGain);
    }
    return !anyLane<W>(outside);
}

// The second pass over K vectors: the polynomial of each folded argument
// times its signed gain, written over the buffer (or multiplying it with ring
// on) unless the vector's angles were out of the first pass's range.
template <int W, int K>
inline void polynomialVectors(float* at, const float* folded, const float* gains, const bool* far,
                              bool ringOn) {
    using F = typename PmVectors<W>::F;
    using DH = typename PmVectors<W>::DH;
    DH low[K], high[K];
    for (int j = 0; j < K; ++j) {
        F u;
        __builtin_memcpy(&u, folded + j * W, sizeof u);
        low[j] = polynomialHalf<W>(lowToDouble<W>(u));
        high[j] = polynomialHalf<W>(highToDouble<W>(u));
    }
    for (int j = 0; j < K; ++j) {
        F signedGain, b;
        __builtin_memcpy(&signedGain, gains + j * W, sizeof signedGain);
        __builtin_memcpy(&b, at + j * W, sizeof b);
        const F y = signedGain * joinedToFloat<W>(low[j], high[j]);
        const F out = ringOn ? b * y : y;
        if (__builtin_expect(!far[j], 1)) __builtin_memcpy(at + j * W, &out, sizeof out);
    }
}

// A stretch of `length` samples (a multiple of W, at most pmStretch) in two
// passes: first the remainders and folds of every vector, then the
// polynomials. Each pass keeps two vectors' chains side by side, and the
// split lets the processor overlap the long double-precision chain of one
// vector with those of the next instead of waiting on each in turn.
template <int W>
inline void phaseModStretch(float* at, int32_t length, uint32_t phase, uint32_t step,
                            typename PmVectors<W>::U offsets, float g, bool ringOn) {
    constexpr int K = 2;
    const uint32_t vectorStep = static_cast<uint32_t>(W) * step;
    const int32_t vectors = length / W;
    alignas(32) float folded[pmStretch];
    alignas(32) float gains[pmStretch];
    bool far[pmStretch / W];
    bool anyFar = false;
    int32_t v = 0;
    for (; v + K <= vectors; v += K) {
        const bool near =
            foldVectors<W, K>(at + v * W, folded + v * W, gains + v * W,
                              phase + static_cast<uint32_t>(v) * vectorStep, offsets, vectorStep, g);
        for (int j = 0; j < K; ++j) far[v + j] = !near;
        anyFar |= !near;
    }
    for (; v < vectors; ++v) {
        const bool near =
            foldVectors<W, 1>(at + v * W, folded + v * W, gains + v * W,
                              phase + static_cast<uint32_t>(v) * vectorStep, offsets, vectorStep, g);
        far[v] = !near;
        anyFar |= !near;
    }
    for (v = 0; v + K <= vectors; v += K)
        polynomialVectors<W, K>(at + v * W, folded + v * W, gains + v * W, far + v, ringOn);
    for (; v < vectors; ++v)
        polynomialVectors<W, 1>(at + v * W, folded + v * W, gains + v * W, far + v, ringOn);
    if (__builtin_expect(anyFar, 0))
        for (v = 0; v < vectors; ++v) {
            const uint32_t vectorPhase = phase + static_cast<uint32_t>(v) * vectorStep;
            if (far[v] && !phaseModVector<W>(at + v * W, vectorPhase, offsets, g, ringOn))
                phaseModScalar(at, v * W, v * W + W, vectorPhase, step, g, ringOn);
        }
}

template <int W>
uint32_t phaseModLanes(float* buffer, int32_t n, uint32_t phase, uint32_t step, float g, bool ringOn) {
    using U = typename PmVectors<W>::U;
    U offsets;
    for (int l = 0; l < W; ++l) offsets[l] = static_cast<uint32_t>(l) * step;

    int32_t i = 0;
    while (n - i >= W) {
        const int32_t length = n - i < pmStretch ? (n - i) / W * W : pmStretch;
        phaseModStretch<W>(buffer + i, length, phase, step, offsets, g, ringOn);
        i += length;
        phase += static_cast<uint32_t>(length) * step;
    }
    phaseModScalar(buffer, i, n, phase, step, g, ringOn);
    return phase + static_cast<uint32_t>(n - i) * step;
}
