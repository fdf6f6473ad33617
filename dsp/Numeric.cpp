#include "dsp/Numeric.h"

#include <cmath>

namespace dsp {

namespace {

constexpr double ln2 = 0.69314718055994530942;
constexpr double log2e = 1.44269504088896340736;

// exp(r) for |r| <= about 0.35 by its Taylor series; 16 terms leave an error
// far below one double rounding.
double expSmall(double r) {
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 16; ++k) {
        term *= r / k;
        sum += term;
    }
    return sum;
}

// sin and cos for |r| <= pi/4 by their Taylor series.
double sinSmall(double r) {
    double r2 = r * r, term = r, sum = r;
    for (int k = 1; k <= 11; ++k) {
        term *= -r2 / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

double cosSmall(double r) {
    double r2 = r * r, term = 1.0, sum = 1.0;
    for (int k = 1; k <= 11; ++k) {
        term *= -r2 / ((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}

// Splits x into a quadrant k and a remainder in [-pi/4, pi/4]. Three-part
// pi/2 (Cody and Waite) keeps the remainder exact for the moderate angles of
// set-up work.
double reduceQuarter(double x, long long& k) {
    constexpr double halfPi1 = 1.57079632673412561417;
    constexpr double halfPi2 = 6.07710050650619224932e-11;
    constexpr double halfPi3 = 2.02226624879595063154e-21;
    double q = std::floor(x * (2.0 / exactPi) + 0.5);
    k = static_cast<long long>(q);
    return ((x - q * halfPi1) - q * halfPi2) - q * halfPi3;
}

} // namespace

double exactExp2(double x) {
    if (x > 1023.0) return HUGE_VAL;
    if (x < -1074.0) return 0.0;
    double k = std::floor(x + 0.5);
    double f = x - k;                   // exact: |f| <= 0.5
    const double m = expSmall(f * ln2); // within [0.7, 1.42]
    const int e = static_cast<int>(k);
    // Scaling by a power of two is exact while the result stays a normal
    // number, which it does for exponents down to -1021; the power is built
    // from its exponent bits. The few below that round, as the library's
    // scaling does.
    if (e < -1021) return std::ldexp(m, e);
    const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return m * scale;
}

double exactExp(double x) {
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    if (x > 709.8) return HUGE_VAL;
    if (x < -745.2) return 0.0;
    double k = std::floor(x * log2e + 0.5);
    double r = (x - k * ln2Hi) - k * ln2Lo;
    return std::ldexp(expSmall(r), static_cast<int>(k));
}

double exactLog2(double x) {
    if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : NAN;
    int e;
    double m = std::frexp(x, &e); // m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        e -= 1;
    }
    // ln(m) = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.172.
    double s = (m - 1.0) / (m + 1.0), s2 = s * s, term = s, sum = 0.0;
    for (int k = 0; k < 14; ++k) {
        sum += term / (2 * k + 1);
        term *= s2;
    }
    return e + 2.0 * sum * log2e;
}

double exactSin(double x) {
    long long k;
    double r = reduceQuarter(x, k);
    switch (k & 3) {
    case 0:
        return sinSmall(r);
    case 1:
        return cosSmall(r);
    case 2:
        return -sinSmall(r);
    default:
        return -cosSmall(r);
    }
}

double exactCos(double x) {
    long long k;
    double r = reduceQuarter(x, k);
    switch (k & 3) {
    case 0:
        return cosSmall(r);
    case 1:
        return -sinSmall(r);
    case 2:
        return -cosSmall(r);
    default:
        return sinSmall(r);
    }
}

double exactAtan(double x) {
    if (std::isnan(x)) return x;
    double sign = x < 0.0 ? -1.0 : 1.0;
    double a = std::fabs(x);
    double offset = 0.0;
    if (a > 1.0) { // atan(a) = pi/2 - atan(1/a)
        a = 1.0 / a;
        offset = exactPi / 2.0;
    }
    // Two halvings, atan(a) = 2 atan(a / (1 + sqrt(1 + a^2))), bring a below 0.2.
    a = a / (1.0 + std::sqrt(1.0 + a * a));
    a = a / (1.0 + std::sqrt(1.0 + a * a));
    double a2 = a * a, term = a, sum = 0.0;
    for (int k = 0; k < 14; ++k) {
        sum += term / (2 * k + 1);
        term *= -a2;
    }
    double r = 4.0 * sum;
    return sign * (offset != 0.0 ? offset - r : r);
}

float periodRemainderSlow(float x) {
    return std::fmod(x, twoPi); // exact, the same on every platform
}

namespace {

// 2^(j / 256) for j = 0..255, from exactExp2.
struct Pow2Table {
    double values[256];
    Pow2Table() {
        for (int j = 0; j < 256; ++j) values[j] = exactExp2(j / 256.0);
    }
};

const Pow2Table& pow2Table() {
    static const Pow2Table table;
    return table;
}

// The float nearest exactExp2(x) for x in [-126, 127], by a shorter way:
// with n the nearest integer to 256 x and r = x - n / 256 (exact,
// |r| <= 1/512), 2^x is 2^(n >> 8) * 2^((n & 255) / 256) * 2^r, the middle
// factor from a table and 2^r from five terms of its series (the next is
// below 2^-54). That double lies within a few units in the last place of
// 2^x, as does exactExp2's, so both round to the same float unless 2^x lies
// near the midpoint between two floats: the 29 bits below a float's
// precision tell, and within 2^12 units of a midpoint (about once in 65,000)
// exactExp2 decides. Inline, so that a loop over many arguments overlaps
// their chains.
inline float pow2InRange(float x, const double* table) {
    const double xd = x;
    const double rounder = 0x1.8p52; // adding and taking it away rounds to an integer
    const double t = (xd * 256.0 + rounder) - rounder;
    const double r = xd - t * (1.0 / 256.0);
    const int32_t n = static_cast<int32_t>(t);
    const double series =
        1.0 + r * (0.69314718055994531 +
                   r * (0.24022650695910071 + r * (0.055504108664821580 +
                                                   r * (0.0096181291076284772 + r * 0.0013333558146428443))));
    const uint64_t scaleBits = static_cast<uint64_t>((n >> 8) + 1023) << 52;
    double scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    const double y = table[n & 255] * series * scale;
    uint64_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    const int64_t belowFloat = static_cast<int64_t>(bits & 0x1FFFFFFFu) - 0x10000000;
    if (__builtin_expect(belowFloat > -4096 && belowFloat < 4096, 0))
        return static_cast<float>(exactExp2(xd));
    return static_cast<float>(y);
}

inline bool pow2TakesTheTable(float x) {
    return x >= -126.0f && x <= 127.0f;
}

} // namespace

// Arguments whose power leaves the normal floats take exactExp2 itself.
// Every float argument gives exactly the float of exactExp2.
float pow2(float x) {
    if (!pow2TakesTheTable(x)) return static_cast<float>(exactExp2(static_cast<double>(x)));
    return pow2InRange(x, pow2Table().values);
}

void pow2Many(const float* x, float* out, int32_t n) {
    const double* table = pow2Table().values;
    for (int32_t i = 0; i < n; ++i)
        out[i] = __builtin_expect(pow2TakesTheTable(x[i]), 1) ? pow2InRange(x[i], table)
                                                              : static_cast<float>(exactExp2(x[i]));
}

float power(float base, float exponent) {
    return static_cast<float>(
        exactExp2(static_cast<double>(exponent) * exactLog2(static_cast<double>(base))));
}

} // namespace dsp
