// Numeric helpers shared by every sound unit.
//
// The engine computes in single precision and must give the same samples on
// every platform and compiler, so nothing here calls the C library's
// transcendental functions: the per-sample approximations (fastSin, fastAtan)
// are fixed polynomials, and the set-up functions that need an accurate value
// (pow2, power, the exact* family) compute it in double with our own series
// and round once to float. Phase conversions are bit operations on 32-bit
// phases, where one cycle spans 2^32.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define SONG_HAVE_SSE 1
#endif

namespace dsp {

// Added at voice outputs, filter inputs and effect inputs so that decaying
// signals never reach denormal magnitudes; the DC filters remove the offset.
inline constexpr float denormalGuard = 0x1p-18f;

inline constexpr float twoPi = 6.2831854820251465f;

// The one float-to-int conversion of the engine: nearest, ties to even. A value
// outside the signed 32-bit range, or NaN, gives -2^31 (0x80000000), as the
// processor's conversion instruction does; several units rely on that (a phase
// step of 2^31 comes out as 0x80000000 when read unsigned).
inline int32_t roundToInt(float x) {
#ifdef SONG_HAVE_SSE
    return _mm_cvtss_si32(_mm_set_ss(x)); // rounds by MXCSR, which FpModeGuard keeps at nearest
#else
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
    float magic = x >= 0.0f ? 0x1p23f : -0x1p23f;
    float r = (x >= 0x1p23f || x <= -0x1p23f) ? x : (x + magic) - magic;
    return static_cast<int32_t>(r);
#endif
}

// roundToInt for |x| < 2^22, written as plain arithmetic so that loops over
// buffers vectorise: adding and taking away 1.5 x 2^23 leaves x rounded to the
// nearest integer, ties to even, exactly as the conversion instruction does.
inline int32_t roundSmallToInt(float x) {
    constexpr float shift = 0x1.8p23f;
    return static_cast<int32_t>((x + shift) - shift);
}

inline uint32_t floatBits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline float floatFromBits(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// The odd polynomial behind fastSin, valid for u in [-pi/2, pi/2]; the sine
// oscillator folds its phase into that range itself and calls it directly.
inline float sinPolynomial(float u) {
    const double du = u, v = du * du;
    return static_cast<float>(du * (1.0 + v * (-0.16666 + v * (0.0083143 + v * (-0.00018542)))));
}

// The exact remainder of x / twoPi with the sign of x (what the C library's
// fmodf gives), for |x| < 2^29, without a library call or a branch: in double
// precision the nearest multiple q of the period is found, and x - q * period
// is exact (q * period fits 53 bits, and the difference is a multiple of the
// smaller of the two units in the last place, below 8). A remainder of the
// wrong sign is moved by one period, exactly; a zero takes the sign of x.
inline float periodRemainder(float x) {
    const double period = twoPi;
    const double rounder = 0x1.8p52; // adding and taking it away rounds to an integer
    const double xd = x;
    const double q = (xd * (1.0 / period) + rounder) - rounder;
    const double r = xd - q * period;
    double f = r;
    f = (xd >= 0.0 && r < 0.0) ? r + period : f;
    f = (xd < 0.0 && r > 0.0) ? r - period : f;
    return static_cast<float>(__builtin_copysign(f, xd));
}

// The general remainder behind periodRemainder, for the angles it cannot take.
float periodRemainderSlow(float x);

// Approximately sin(x) for any angle, within about 7e-6. The angle is brought
// into [0, 2 pi) and then onto [-pi/2, pi/2] by selects, not branches.
inline float fastSin(float x) {
    const float period = twoPi;
    // |x| >= 2^29, infinities and NaN take the general remainder; audio never does.
    float t = __builtin_expect(__builtin_fabsf(x) < 0x1p29f, 1) ? periodRemainder(x) : periodRemainderSlow(x);
    t = t < 0.0f ? t + period : t;
    const bool top = t > 4.71238899230957f;
    const bool rising = t <= 1.5707963705062866f;
    const float u = top ? t - period : rising ? t : t - 3.14159265358979323846f;
    const float sign = top || rising ? 1.0f : -1.0f;
    return sign * sinPolynomial(u);
}

// Approximately atan(y) for any value, within about 1.5e-5. Below 1 in
// magnitude a rational function of |y|, above it pi/2 plus another; the two
// share their shape (a product over a sum), so the range picks numerator and
// denominator by selects and one division serves both, with no branch.
inline float fastAtan(float y) {
    const double a = __builtin_fabs(static_cast<double>(y));
    const double s = __builtin_signbit(y) && y != 0.0f ? -1.0 : 1.0;
    const double v = a * a;
    const bool inner = a < 1.0;
    const double num = inner ? a * (1.0 + 0.43157974 * v) : a * (-0.431597974 - v);
    const double den =
        inner ? 1.0 + 0.76443945 * v + 0.05831938 * (v * v) : 0.05831938 + 0.76443945 * v + v * v;
    const double q = num / den;
    const double r = inner ? q : 1.5707963267948966 + q;
    return static_cast<float>(s * r);
}

// 2^x, correctly rounded to float for the arguments the engine uses.
float pow2(float x);

// out[i] = pow2(x[i]) for n arguments, side by side so that their chains
// overlap: the set-up of many units at once.
void pow2Many(const float* x, float* out, int32_t n);

// 2^(span * (x - 1)): 1 at x = 1, 2^-span at x = 0.
inline float spanPow2(float x, float span) {
    return pow2(span * (x - 1.0f));
}

// base^exponent for base > 0, as 2^(exponent * log2(base)).
float power(float base, float exponent);

// The top 23 bits of a phase as a fraction in [0, 1).
inline float unitFromPhase(uint32_t p) {
    return floatFromBits(0x3F800000u | (p >> 9)) - 1.0f;
}

// A fraction 0..1 as a phase: 2 * round(x * 2^31), modulo 2^32 (x = 1 gives 0).
inline uint32_t unitToPhase(float x) {
    return 2u * static_cast<uint32_t>(roundToInt(x * 2147483648.0f));
}

inline uint32_t lcgNext(uint32_t s) {
    return s * 196314165u + 907633515u;
}

// A random state as a value in [-1, 1).
inline float bipolarFromSeed(uint32_t s) {
    return floatFromBits(0x40000000u | (s >> 9)) - 3.0f;
}

// Accurate double-precision functions for set-up work (coefficients, tables).
// Pure arithmetic, so every platform computes the same bits.
double exactExp(double x);
double exactExp2(double x);
double exactLog2(double x);
double exactSin(double x);
double exactCos(double x);
double exactAtan(double x);
inline constexpr double exactPi = 3.14159265358979323846;

} // namespace dsp
