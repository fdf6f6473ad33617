#include "synth/units/Distortion.h"

#include "dsp/Numeric.h"
#include "synth/units/SimdPath.h"

#include <immintrin.h>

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

#include "synth/units/DistortionKernel.h"

// The shaper over a buffer: eight samples per vector with AVX2, four with
// SSE2, each exactly the scalar formula; the scalar path runs the formula.
void shapeBuffer(float* buf, int32_t count, float drive, float bias, float outGain) {
    switch (simdPath()) {
    case SimdPath::avx2:
        shapeBufferAvx2(buf, count, drive, bias, outGain);
        break;
    case SimdPath::sse2:
        shapeLanes<4>(buf, count, drive, bias, outGain);
        break;
    default:
        for (int32_t i = 0; i < count; ++i) buf[i] = shape(buf[i], drive, bias, outGain);
        break;
    }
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

void Distortion::setParams(const float* p, SetUpBatch* batch) {
    if (!setUp.changed(p)) return;
    mode = roundToInt(p[0]);
    const int32_t m = mode & 15;
    // Only the shaper, the clipper and the crusher use the drive; a change of
    // mode runs this again.
    if (m >= modeShaper && m <= modeCrusher) drive = pow2((p[1] - 32.0f) * 0.0625f);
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
            filterA.setParams(filterParams, batch);
            // The same set-up on a filter with the same history: its result
            // is filterA's, which a batch has yet to finish.
            if (batch)
                filterB.setParams(filterParams, batch);
            else
                filterB.takeSetUp(filterA);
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
