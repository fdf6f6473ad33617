// The voice distortion's arctangent shaper over a buffer, written once over
// the lane count and compiled per instruction set (Distortion.cpp for SSE2,
// DistortionAvx2.cpp for AVX2, each inside its own unnamed namespace). Every
// sample goes through exactly fastAtan's operations: the drive and bias in
// single precision, the rational function in double precision on each half
// of the vector, its two pieces chosen by selects, one rounding to float.
// The tail of a buffer runs the scalar formula.
#pragma once

#include "dsp/Numeric.h"

#include <cstdint>

template <int W> struct ShapeVectors {
    typedef float F __attribute__((vector_size(4 * W)));
    typedef float FH __attribute__((vector_size(2 * W)));
    typedef double DH __attribute__((vector_size(4 * W)));
    typedef int64_t LH __attribute__((vector_size(4 * W)));
};

template <class V, class M> inline V shapeSelect(M m, V a, V b) {
    return (V)((m & (M)a) | (~m & (M)b));
}

// fastAtan on half a vector, before its rounding to float.
template <int W> inline typename ShapeVectors<W>::DH atanHalf(typename ShapeVectors<W>::DH y) {
    using DH = typename ShapeVectors<W>::DH;
    using LH = typename ShapeVectors<W>::LH;
    const LH signBit = LH{} + static_cast<int64_t>(0x8000000000000000ull);
    const DH a = (DH)((LH)y & ~signBit);
    const DH one = DH{} + 1.0;
    // -1 where y is negative and not zero (NaN keeps its sign bit's choice, as signbit does).
    const LH negative = (((LH)y & signBit) != 0) & (y != 0.0);
    const DH s = shapeSelect<DH, LH>(negative, -one, one);
    const DH v = a * a;
    const LH inner = a < 1.0;
    const DH num = shapeSelect<DH, LH>(inner, a * (1.0 + 0.43157974 * v), a * (-0.431597974 - v));
    const DH den = shapeSelect<DH, LH>(inner, 1.0 + 0.76443945 * v + 0.05831938 * (v * v),
                                       0.05831938 + 0.76443945 * v + v * v);
    const DH q = num / den;
    const DH r = shapeSelect<DH, LH>(inner, q, 1.5707963267948966 + q);
    return s * r;
}

template <int W> void shapeLanes(float* buf, int32_t count, float drive, float bias, float outGain) {
    using F = typename ShapeVectors<W>::F;
    using FH = typename ShapeVectors<W>::FH;
    using DH = typename ShapeVectors<W>::DH;
    int32_t i = 0;
    for (; i + W <= count; i += W) {
        F x;
        __builtin_memcpy(&x, buf + i, sizeof x);
        const F v = x * drive + bias;
        FH lo, hi;
        __builtin_memcpy(&lo, &v, sizeof lo);
        __builtin_memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
        const FH atanLo = __builtin_convertvector(atanHalf<W>(__builtin_convertvector(lo, DH)), FH);
        const FH atanHi = __builtin_convertvector(atanHalf<W>(__builtin_convertvector(hi, DH)), FH);
        F atan;
        __builtin_memcpy(&atan, &atanLo, sizeof atanLo);
        __builtin_memcpy(reinterpret_cast<char*>(&atan) + sizeof atanLo, &atanHi, sizeof atanHi);
        const F y = atan * outGain;
        __builtin_memcpy(buf + i, &y, sizeof y);
    }
    for (; i < count; ++i) buf[i] = dsp::fastAtan(buf[i] * drive + bias) * outGain;
}
