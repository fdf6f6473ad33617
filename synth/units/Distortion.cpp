#include "synth/units/Distortion.h"

#include "dsp/Numeric.h"

namespace synth {

using namespace dsp;

namespace {

enum : int32_t {
    modeOff = 0,
    modeShaper = 1,
    modeClipper = 2,
    modeCrusher = 3,
    modeHold = 4,
    firstFilterMode = 5,  // 5..9: the two-pole kinds
    firstLadderMode = 10, // 10, 11: the four-pole kinds
    lastFilterMode = 11,
    // 12..15 have no sound of their own; they act as off.
};

inline float shape(float x, float drive, float bias, float outGain) {
    return fastAtan(x * drive + bias) * outGain;
}

// The shaper over a buffer, four samples per vector and fastAtan's double
// steps on each half, with its two pieces chosen by selects: every sample
// goes through exactly the scalar operations. The tail runs scalar.
typedef float ShapeFloats __attribute__((vector_size(16)));
typedef double ShapeDoubles __attribute__((vector_size(16)));
typedef int64_t ShapeMask __attribute__((vector_size(16)));

inline ShapeDoubles selectDoubles(ShapeMask m, ShapeDoubles a, ShapeDoubles b) {
    return (ShapeDoubles)((m & (ShapeMask)a) | (~m & (ShapeMask)b));
}

inline ShapeDoubles atanPair(ShapeDoubles y) {
    const ShapeMask signBit = ShapeMask{} + static_cast<int64_t>(0x8000000000000000ull);
    const ShapeDoubles a = (ShapeDoubles)((ShapeMask)y & ~signBit);
    const ShapeDoubles one = ShapeDoubles{} + 1.0;
    // -1 where y is negative and not zero (NaN keeps its sign bit's choice, as signbit does).
    const ShapeMask negative = (((ShapeMask)y & signBit) != 0) & (y != 0.0);
    const ShapeDoubles s = selectDoubles(negative, -one, one);
    const ShapeDoubles v = a * a;
    const ShapeMask inner = a < 1.0;
    const ShapeDoubles num = selectDoubles(inner, a * (1.0 + 0.43157974 * v), a * (-0.431597974 - v));
    const ShapeDoubles den = selectDoubles(inner, 1.0 + 0.76443945 * v + 0.05831938 * (v * v),
                                           0.05831938 + 0.76443945 * v + v * v);
    const ShapeDoubles q = num / den;
    const ShapeDoubles r = selectDoubles(inner, q, 1.5707963267948966 + q);
    return s * r;
}

void shapeBuffer(float* buf, int32_t count, float drive, float bias, float outGain) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        ShapeFloats x;
        __builtin_memcpy(&x, buf + i, sizeof x);
        const ShapeFloats v = x * drive + bias;
        const ShapeDoubles low = atanPair(ShapeDoubles{v[0], v[1]});
        const ShapeDoubles high = atanPair(ShapeDoubles{v[2], v[3]});
        const ShapeFloats atan = {static_cast<float>(low[0]), static_cast<float>(low[1]),
                                  static_cast<float>(high[0]), static_cast<float>(high[1])};
        const ShapeFloats y = atan * outGain;
        __builtin_memcpy(buf + i, &y, sizeof y);
    }
    for (; i < count; ++i) buf[i] = shape(buf[i], drive, bias, outGain);
}

inline float clip(float x, float drive, float bias, float outGain) {
    float v = x * drive + bias;
    if (v > 1.0f) v = 1.0f;
    if (v < -1.0f) v = -1.0f;
    return v * outGain;
}

inline float crush(float x, float scale, int32_t step, int32_t mask) {
    // Beyond the integer range the conversion gives -2^31; the limit below
    // then pins it, so overdriven input cannot wrap around.
    int32_t v = roundToInt(x * scale);
    v = static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(step));
    if (v > 32767) v = 32767;
    if (v < -32767) v = -32767;
    v ^= mask;
    return static_cast<float>(v) * 3.0517578125e-5f;
}

} // namespace

void Distortion::reset() {
    holdPhase = 0;
    heldLeft = 0.0f;
    heldRight = 0.0f;
    filterA.reset();
    filterB.reset();
}

void Distortion::setParams(const float* p) {
    if (!setUp.changed(p)) return;
    mode = roundToInt(p[0]);
    drive = pow2((p[1] - 32.0f) * 0.0625f);
    const int32_t m = mode & 15;
    switch (m) {
    case modeShaper:
        // Scaled so that +-1 without bias leaves at about +-amount / 128.
        outGain = (p[2] / 128.0f) / static_cast<float>(exactAtan(static_cast<double>(drive)));
        bias = (p[3] - 64.0f) / 64.0f * drive;
        break;
    case modeClipper:
        outGain = p[2] / 128.0f;
        bias = (p[3] - 64.0f) / 64.0f * drive;
        break;
    case modeCrusher:
        crushStep = roundToInt(256.0f * p[2] + 1.0f);
        crushScale = drive * 32768.0f / (256.0f * p[2] + 1.0f);
        crushMask = roundToInt(p[3]) * 512;
        break;
    case modeHold:
        holdStep = unitToPhase(spanPow2(p[2] / 128.0f, 10.0f));
        break;
    default:
        if (m >= firstFilterMode && m <= lastFilterMode) {
            const float filterParams[3] = {static_cast<float>(m - 4), p[2], p[3]};
            filterA.setParams(filterParams);
            filterB.setParams(filterParams);
        }
        break;
    }
}

void Distortion::processMono(float* buf, int32_t n) {
    const int32_t m = mode & 15;
    switch (m) {
    case modeShaper:
        shapeBuffer(buf, n, drive, bias, outGain);
        break;
    case modeClipper:
        for (int32_t i = 0; i < n; ++i) buf[i] = clip(buf[i], drive, bias, outGain);
        break;
    case modeCrusher:
        for (int32_t i = 0; i < n; ++i) buf[i] = crush(buf[i], crushScale, crushStep, crushMask);
        break;
    case modeHold:
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t before = holdPhase;
            holdPhase += holdStep;
            if (holdPhase < before) heldLeft = buf[i]; // the carry: time for a new sample
            buf[i] = heldLeft;
        }
        break;
    default:
        if (m >= firstFilterMode && m <= lastFilterMode) {
            filterA.stride = 1;
            filterA.process(buf, buf, n);
        }
        break; // off, and 12..15
    }
}

void Distortion::processStereo(float* buf, int32_t n) {
    const int32_t m = mode & 15;
    const int32_t floats = 2 * n;
    switch (m) {
    case modeShaper:
        shapeBuffer(buf, floats, drive, bias, outGain);
        break;
    case modeClipper:
        for (int32_t i = 0; i < floats; ++i) buf[i] = clip(buf[i], drive, bias, outGain);
        break;
    case modeCrusher:
        for (int32_t i = 0; i < floats; ++i) buf[i] = crush(buf[i], crushScale, crushStep, crushMask);
        break;
    case modeHold:
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t before = holdPhase;
            holdPhase += holdStep;
            if (holdPhase < before) {
                heldLeft = buf[2 * i];
                heldRight = buf[2 * i + 1];
            }
            buf[2 * i] = heldLeft;
            buf[2 * i + 1] = heldRight;
        }
        break;
    default:
        if (m >= firstFilterMode && m < firstLadderMode) {
            filterA.stride = 2;
            filterB.stride = 2;
            filterA.process(buf, buf, n);
            filterB.process(buf + 1, buf + 1, n);
        } else if (m >= firstLadderMode && m <= lastFilterMode) {
            // The four-pole kinds run both sides through one state, alternating.
            filterA.stride = 1;
            filterA.process(buf, buf, floats);
        }
        break; // off, and 12..15
    }
}

} // namespace synth
