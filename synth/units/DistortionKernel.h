// The voice distortion's arctangent shaper over a buffer, written once over
// the lane count and compiled per instruction set (Distortion.cpp for SSE2,
// DistortionAvx2.cpp for AVX2, each inside its own unnamed namespace). Every
// sample goes through exactly fastAtan's operations: the drive and bias in
// single precision, the rational function in double precision on each half
// of the vector, its two pieces chosen by selects (on SSE2, which has no
// blend, partly by masked amounts), one rounding to float.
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
    const DH v = a * a;
    const LH inner = a < 1.0;
    const DH den = selectBits<DH, LH>(inner, 1.0 + 0.76443945 * v + 0.05831938 * (v * v),
                                      0.05831938 + 0.76443945 * v + v * v);
    if constexpr (W == 4) {
        // SSE2 has no blend, and a select costs three operations: the sign
        // is one's sign bit set, the product takes the chosen factor (the
        // same as choosing the product), and the outer piece adds pi / 2
        // where the inner one adds +0, which leaves its quotient (never -0)
        // as it is.
        const DH s = (DH)((LH)one | (negative & signBit));
        const DH q = a * selectBits<DH, LH>(inner, 1.0 + 0.43157974 * v, -0.431597974 - v) / den;
        const LH halfPi = (LH)(DH{} + 1.5707963267948966);
        return s * (q + (DH)(~inner & halfPi));
    } else {
        const DH s = selectBits<DH, LH>(negative, -one, one);
        const DH num = selectBits<DH, LH>(inner, a * (1.0 + 0.43157974 * v), a * (-0.431597974 - v));
        const DH q = num / den;
        const DH r = selectBits<DH, LH>(inner, q, 1.5707963267948966 + q);
        return s * r;
    }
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
