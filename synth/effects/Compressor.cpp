#include "synth/effects/Compressor.h"

#include "dsp/Numeric.h"

#include <cmath>

namespace synth {

using namespace dsp;

namespace {

constexpr float peakDecay = 0.9998f;
constexpr float rmsNormal = 0.0110485433f; // 2^-6.5 = 1 / sqrt(8192)

// The running sum of squares drifts with rounding; after a loud passage it can
// end up a hair below zero while the window holds only tiny values, and the
// square root of that would poison the gain for good. Read it as 0 instead.
inline float rmsLevel(float sum, float inputScale) {
    return std::sqrt(sum > 0.0f ? sum : 0.0f) * rmsNormal * inputScale;
}

} // namespace

void Compressor::reset() {
    mode = 2;
}

void Compressor::setParams(const float* r) {
    // Unsigned so that any out-of-range value wraps instead of overflowing.
    const uint32_t detector = static_cast<uint32_t>(roundToInt(r[0]));
    const uint32_t unlinked = static_cast<uint32_t>(roundToInt(r[1]));
    mode = static_cast<int32_t>(((detector - 1u) & 5u) + 2u * unlinked);
    if (mode != lastMode) {
        lastMode = mode;
        peakLeft = peakRight = 0.0f;
        rmsSumLeft = rmsSumRight = 0.0f;
        for (float& v : rmsWindow) v = 0.0f;
        gainLeft = gainRight = 1.0f;
    }
    // Milliseconds at 44.1 frames each whatever the rate. The global block
    // delivers bytes up to 255, so keep the line inside its 5700 frames.
    const int32_t frames = roundToInt(r[3] * 44.1f);
    lookahead = frames < 0 ? 0 : (frames > lookaheadFrames - 1 ? lookaheadFrames - 1 : frames);
    const float threshold = 8.0f * spanPow2(r[4] / 128.0f, 10.0f);
    inputScale = 1.0f / threshold;
    const float makeup = roundToInt(r[2]) != 0 ? 1.0f : threshold;
    outputGain = makeup * pow2((r[8] - 64.0f) / 16.0f);
    ratio = r[5] / 128.0f;
    attack = pow2(-12.0f * r[6] / 128.0f);
    release = pow2(-16.0f * r[7] / 128.0f);
}

void Compressor::process(float* stereo, int32_t n, float* detectorBuffer) {
    if (mode & 4) return;
    float* level = detectorBuffer;

    switch (mode & 3) {
    case 0: // linked peak
        for (int32_t i = 0; i < n; ++i) {
            const float x = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
            float e = peakLeft * peakDecay + denormalGuard;
            if (std::fabs(x) > e) e = std::fabs(x);
            peakLeft = e;
            level[2 * i] = level[2 * i + 1] = e * inputScale;
        }
        break;
    case 1: // linked RMS
        for (int32_t i = 0; i < n; ++i) {
            const float x = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f + denormalGuard;
            const float q = x * x;
            rmsSumLeft = (rmsSumLeft - rmsWindow[rmsPos]) + q;
            rmsWindow[rmsPos] = q;
            level[2 * i] = level[2 * i + 1] = rmsLevel(rmsSumLeft, inputScale);
            rmsPos = (rmsPos + 1) & (rmsFrames - 1);
        }
        break;
    case 2: // unlinked peak
        for (int32_t i = 0; i < n; ++i) {
            const float xl = stereo[2 * i];
            float el = peakLeft * peakDecay + denormalGuard;
            if (std::fabs(xl) > el) el = std::fabs(xl);
            peakLeft = el;
            level[2 * i] = el * inputScale;
            const float xr = stereo[2 * i + 1];
            float er = peakRight * peakDecay + denormalGuard;
            if (std::fabs(xr) > er) er = std::fabs(xr);
            peakRight = er;
            level[2 * i + 1] = er * inputScale;
        }
        break;
    default: // unlinked RMS
        for (int32_t i = 0; i < n; ++i) {
            const float xl = stereo[2 * i] + denormalGuard;
            const float ql = xl * xl;
            rmsSumLeft = (rmsSumLeft - rmsWindow[2 * rmsPos]) + ql;
            rmsWindow[2 * rmsPos] = ql;
            level[2 * i] = rmsLevel(rmsSumLeft, inputScale);
            const float xr = stereo[2 * i + 1] + denormalGuard;
            const float qr = xr * xr;
            rmsSumRight = (rmsSumRight - rmsWindow[2 * rmsPos + 1]) + qr;
            rmsWindow[2 * rmsPos + 1] = qr;
            level[2 * i + 1] = rmsLevel(rmsSumRight, inputScale);
            rmsPos = (rmsPos + 1) & (rmsFrames - 1);
        }
        break;
    }

    // Gain stage: both sides from the same line position, advancing together
    // (independent chains; each side does exactly its own operations).
    int32_t pos = lookaheadPos;
    float gl = gainLeft, gr = gainRight;
    for (int32_t i = 0; i < n; ++i) {
        float* slot = lookaheadLine + 2 * pos;
        const float delayedL = slot[0], delayedR = slot[1];
        slot[0] = stereo[2 * i] * inputScale;
        slot[1] = stereo[2 * i + 1] * inputScale;
        pos = pos + 1 > lookahead ? 0 : pos + 1;
        const float ll = level[2 * i], lr = level[2 * i + 1];
        const float targetL = ll < 1.0f ? 1.0f : 1.0f / (1.0f + (ll - 1.0f) * ratio);
        const float targetR = lr < 1.0f ? 1.0f : 1.0f / (1.0f + (lr - 1.0f) * ratio);
        const float cl = targetL < gl ? attack : release;
        const float cr = targetR < gr ? attack : release;
        gl = gl + (targetL - gl) * cl;
        gr = gr + (targetR - gr) * cr;
        stereo[2 * i] = delayedL * outputGain * gl;
        stereo[2 * i + 1] = delayedR * outputGain * gr;
    }
    gainLeft = gl;
    gainRight = gr;
    lookaheadPos = pos;
}

} // namespace synth
