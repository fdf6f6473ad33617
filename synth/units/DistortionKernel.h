// The voice distortion's arctangent shaper over a buffer, written once over
// the lane count and compiled per instruction set (Distortion.cpp for SSE2,
// DistortionAvx2.cpp for AVX2, each inside its own unnamed namespace). Every
// sample goes through exactly fastAtan's operations: the drive and bias in
// single precision, the rational function in double precision on each half
// of the vector, its two pieces chosen by selects, one rounding to float.
// The tail of a buffer runs the scalar formula.
#pragma once

#include "dsp/Numeric.h"
#include "synth/units/PhaseModulationKernel.h"

#include <cstdint>

// fastAtan on half a vector, before its rounding to float.
template <int W> inline typename PmVectors<W>::DH atanHalf(typename PmVectors<W>::DH y) {
    using DH = typename PmVectors<W>::DH;
    using LH = typename PmVectors<W>::LH;
    const LH signBit = LH{} + static_cast<int64_t>(0x8000000000000000ull);
    const DH a = (DH)((LH)y & ~signBit);
    const DH one = DH{} + 1.0;
    // -1 where y lies below zero: fastAtan's sign bit of a nonzero value. A
    // NaN takes +1 where fastAtan may take -1; the result is a NaN either
    // way. (A test of the sign bit would compare 64-bit integers, which SSE2
    // can only do lane by lane.)
    const LH negative = y < 0.0;
    const DH s = selectBits<DH, LH>(negative, -one, one);
    const DH v = a * a;
    const LH inner = a < 1.0;
    const DH num = selectBits<DH, LH>(inner, a * (1.0 + 0.43157974 * v), a * (-0.431597974 - v));
    const DH den = selectBits<DH, LH>(inner, 1.0 + 0.76443945 * v + 0.05831938 * (v * v),
                                      0.05831938 + 0.76443945 * v + v * v);
    const DH q = num / den;
    const DH r = selectBits<DH, LH>(inner, q, 1.5707963267948966 + q);
    return s * r;
}

template <int W> void shapeLanes(float* buf, int32_t count, float drive, float bias, float outGain) {
    using F = typename PmVectors<W>::F;
    int32_t i = 0;
    for (; i + W <= count; i += W) {
        F x;
        __builtin_memcpy(&x, buf + i, sizeof x);
        const F v = x * drive + bias;
        const F atan = joinedToFloat<W>(atanHalf<W>(lowToDouble<W>(v)), atanHalf<W>(highToDouble<W>(v)));
        const F y = atan * outGain;
        __builtin_memcpy(buf + i, &y, sizeof y);
    }
    for (; i < count; ++i) buf[i] = dsp::fastAtan(buf[i] * drive + bias) * outGain;
}
