// The modulated delay's frame loops with W frames side by side, written once
// over W and compiled per instruction set (ModulatedDelay.cpp for SSE2 with
// W = 4, ModulatedDelayAvx2.cpp for AVX2 with W = 8, each inside its own
// unnamed namespace).
//
// Each lane is one frame and does exactly that frame's scalar operations: the
// triangle of its LFO phase, the whole-sample sweep and fraction of the 32x32
// bit product (formed here from two 16-bit halves of the triangle, which is
// exact while the depth is below 2^16), the interpolated read, the wet/dry
// mix and the feedback store. The caller hands over only runs in which the
// write position does not wrap and no frame reads a slot that an earlier frame
// of its own vector writes (see ModulatedDelay::lanesFit), so every vector
// reads before it writes, as the frames do one by one. Where a vector's reads
// are W neighbouring slots (the sweep standing still over its frames), they
// are two plain loads; elsewhere each lane loads its own slots.
#pragma once

#include "dsp/Numeric.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/units/DcFilter.h"
#include "synth/units/SidePair.h"
#include "synth/units/SimdPath.h"

#include <cstdint>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

template <int W> struct DelayVectors {
    typedef float F __attribute__((vector_size(4 * W)));
    typedef uint32_t U __attribute__((vector_size(4 * W)));
    typedef int32_t I __attribute__((vector_size(4 * W)));
};

// 0, 1, 2 ...
template <int W> inline typename DelayVectors<W>::U delayLanes() {
    typename DelayVectors<W>::U u;
    for (int32_t l = 0; l < W; ++l) u[l] = static_cast<uint32_t>(l);
    return u;
}

// Whether every lane of an integer vector is 0.
template <class V> inline bool delayAllZero(V v) {
#if defined(__AVX2__)
    if constexpr (sizeof v == 32) return _mm256_testz_si256((__m256i)v, (__m256i)v) != 0;
#endif
#if defined(__SSE2__)
    if constexpr (sizeof v == 16)
        return _mm_movemask_epi8(_mm_cmpeq_epi32((__m128i)v, _mm_setzero_si128())) == 0xFFFF;
#endif
    uint32_t any = 0;
    for (int32_t l = 0; l < static_cast<int32_t>(sizeof v / sizeof v[0]); ++l) any |= v[l];
    return any == 0;
}

// x * d in each lane, for x and d below 2^16 (so the product fits 32 bits).
// SSE2 has no 32-bit multiply; its 16-bit ones give the product's low and
// high halves, exactly.
template <class U> inline U delayProduct(U x, uint32_t d) {
#if defined(__SSE2__) && !defined(__SSE4_1__)
    if constexpr (sizeof x == 16) {
        const __m128i a = (__m128i)x, m = _mm_set1_epi32(static_cast<int32_t>(d));
        return (U)_mm_or_si128(_mm_mullo_epi16(a, m), _mm_slli_epi32(_mm_mulhi_epu16(a, m), 16));
    }
#endif
    return x * d;
}

// One side's interpolated reads for W frames: the frames' write slots, their
// LFO phases (the side's phase offset added), the side's base offset and the
// extra slot it reads further back.
template <int W>
inline typename DelayVectors<W>::F
delayRead(const float* line, uint32_t mask, typename DelayVectors<W>::U writePos, uint32_t offset,
          typename DelayVectors<W>::U phase, uint32_t depth, uint32_t back) {
    using V = DelayVectors<W>;
    using F = typename V::F;
    using U = typename V::U;
    using I = typename V::I;
    const U s = phase << 1;
    const U triangle = s ^ (U)((I)phase >> 31); // ~s where the phase's top bit is set
    // triangle * depth = a * 2^16 + b with a, b < 2^32: the low word is
    // a * 2^16 + b modulo 2^32, the high word (a + b / 2^16) / 2^16.
    const U a = delayProduct(triangle >> 16, depth);
    const U b = delayProduct(triangle & 0xFFFFu, depth);
    const U hi = (a + (b >> 16)) >> 16;
    const U lo = (a << 16) + b;
    const U r = (writePos - (hi + offset) - back) & mask;
    const F g = 2.0f - (F)((lo >> 9) | 0x3F800000u); // 1 - fraction
    F x, y;
    if (delayAllZero(r - delayLanes<W>() - r[0]) && r[0] + W <= mask) {
        __builtin_memcpy(&x, line + r[0], sizeof x);
        __builtin_memcpy(&y, line + r[0] + 1, sizeof y);
    } else {
        for (int32_t l = 0; l < W; ++l) {
            x[l] = line[r[l]];
            y[l] = line[(r[l] + 1) & mask];
        }
    }
    return x + g * (y - x);
}

// The frames of a run, W at a time: input(i, left, right) gives frames
// i .. i + W - 1 of each side before the guard is added, output(i, delayedLeft,
// delayedRight, inLeft, inRight) puts them out.
template <int W, class Input, class Output>
inline void delayRun(const synth::ModulatedDelay::Settings& k, int32_t n, uint32_t w, uint32_t phase,
                     Input input, Output output) {
    using V = DelayVectors<W>;
    using F = typename V::F;
    using U = typename V::U;
    const U lane = delayLanes<W>();
    const U phaseLanes = lane * k.step;
    for (int32_t i = 0; i < n; i += W, w += W, phase += W * k.step) {
        F inL, inR;
        input(i, inL, inR);
        inL += dsp::denormalGuard;
        inR += dsp::denormalGuard;
        const U writePos = w + lane;
        const U ph = phase + phaseLanes;
        const F vR = delayRead<W>(k.right, k.mask, writePos, static_cast<uint32_t>(k.rightOffset),
                                  ph + k.phaseOffset, k.depth, 1);
        const F vL =
            delayRead<W>(k.left, k.mask, writePos, static_cast<uint32_t>(k.leftOffset), ph, k.depth, 0);
        const F feedR = inR + k.feedback * vR;
        const F feedL = inL + k.feedback * vL;
        __builtin_memcpy(k.right + w, &feedR, sizeof feedR);
        __builtin_memcpy(k.left + w, &feedL, sizeof feedL);
        output(i, vL, vR, inL, inR);
    }
}

// The left and right sides of W interleaved frames, and back.
template <int W>
inline void delayLoadSides(const float* stereo, typename DelayVectors<W>::F& left,
                           typename DelayVectors<W>::F& right) {
    typename DelayVectors<W>::F a, b;
    __builtin_memcpy(&a, stereo, sizeof a);
    __builtin_memcpy(&b, stereo + W, sizeof b);
    if constexpr (W == 4) {
        left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    } else {
        static_assert(W == 8);
        left = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        right = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
}

template <int W>
inline void delayStoreSides(float* stereo, typename DelayVectors<W>::F left,
                            typename DelayVectors<W>::F right) {
    typename DelayVectors<W>::F a, b;
    if constexpr (W == 4) {
        a = __builtin_shufflevector(left, right, 0, 4, 1, 5);
        b = __builtin_shufflevector(left, right, 2, 6, 3, 7);
    } else {
        static_assert(W == 8);
        a = __builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11);
        b = __builtin_shufflevector(left, right, 4, 12, 5, 13, 6, 14, 7, 15);
    }
    __builtin_memcpy(stereo, &a, sizeof a);
    __builtin_memcpy(stereo + W, &b, sizeof b);
}

// processChannel's loop: stereo = wet * v + dry * in.
template <int W>
void delayChannel(const synth::ModulatedDelay::Settings& k, float* stereo, int32_t n, uint32_t w,
                  uint32_t phase) {
    using F = typename DelayVectors<W>::F;
    const synth::UpperHalvesClearedOnExit clearOnExit;
    delayRun<W>(
        k, n, w, phase, [&](int32_t i, F& l, F& r) { delayLoadSides<W>(stereo + 2 * i, l, r); },
        [&](int32_t i, F vL, F vR, F inL, F inR) {
            delayStoreSides<W>(stereo + 2 * i, k.wet * vL + k.dry * inL, k.wet * vR + k.dry * inR);
        });
}

// Four frames' side pairs (left, right, 0, 0) as the four frames of each side.
inline void delaySidesOfFour(const synth::SidePair* y, synth::SidePair& left, synth::SidePair& right) {
    const synth::SidePair a = __builtin_shufflevector(y[0], y[1], 0, 4, 1, 5); // l0 l1 r0 r1
    const synth::SidePair b = __builtin_shufflevector(y[2], y[3], 0, 4, 1, 5); // l2 l3 r2 r3
    left = __builtin_shufflevector(a, b, 0, 1, 4, 5);
    right = __builtin_shufflevector(a, b, 2, 3, 6, 7);
}

// processChannelAfterDc's loop: the DC filter's frames of each vector first,
// as side pairs (dc: last input and output, left and right). Its outputs go
// to the delay in registers: the frames' stores and a vector load of them
// would wait for each other.
template <int W>
void delayChannelAfterDc(const synth::ModulatedDelay::Settings& k, float* stereo, int32_t n, uint32_t w,
                         uint32_t phase, float* dc, float coefficient) {
    using F = typename DelayVectors<W>::F;
    static_assert(W == 4 || W == 8);
    const synth::UpperHalvesClearedOnExit clearOnExit;
    synth::DcFilter::Sides sides{synth::sidePair(dc[0], dc[1]), synth::sidePair(dc[2], dc[3]),
                                 synth::SidePair{} + coefficient};
    delayRun<W>(
        k, n, w, phase,
        [&](int32_t i, F& l, F& r) {
            synth::SidePair y[W], left[W / 4], right[W / 4];
            for (int32_t j = 0; j < W; ++j) y[j] = sides.step(synth::loadFrame(stereo, i + j));
            for (int32_t q = 0; q < W / 4; ++q) delaySidesOfFour(y + 4 * q, left[q], right[q]);
            if constexpr (W == 4) {
                l = left[0];
                r = right[0];
            } else {
                l = __builtin_shufflevector(left[0], left[1], 0, 1, 2, 3, 4, 5, 6, 7);
                r = __builtin_shufflevector(right[0], right[1], 0, 1, 2, 3, 4, 5, 6, 7);
            }
        },
        [&](int32_t i, F vL, F vR, F inL, F inR) {
            delayStoreSides<W>(stereo + 2 * i, k.wet * vL + k.dry * inL, k.wet * vR + k.dry * inR);
        });
    dc[0] = sides.lastIn[0];
    dc[1] = sides.lastIn[1];
    dc[2] = sides.lastOut[0];
    dc[3] = sides.lastOut[1];
}

// processSend's loop: a mono input to both lines, only the wet output added
// to the mix.
template <int W>
void delaySend(const synth::ModulatedDelay::Settings& k, const float* mono, float* stereoMix, int32_t n,
               uint32_t w, uint32_t phase) {
    using F = typename DelayVectors<W>::F;
    const synth::UpperHalvesClearedOnExit clearOnExit;
    delayRun<W>(
        k, n, w, phase,
        [&](int32_t i, F& l, F& r) {
            __builtin_memcpy(&l, mono + i, sizeof l);
            r = l;
        },
        [&](int32_t i, F vL, F vR, F, F) {
            F mixL, mixR;
            delayLoadSides<W>(stereoMix + 2 * i, mixL, mixR);
            delayStoreSides<W>(stereoMix + 2 * i, mixL + k.wet * vL, mixR + k.wet * vR);
        });
}

template <int W> constexpr synth::ModulatedDelayKernels modulatedDelayKernels() {
    return {W, delayChannel<W>, delayChannelAfterDc<W>, delaySend<W>};
}
