#include "synth/effects/ModulatedDelay.h"

#include "dsp/Numeric.h"

#include <cmath>

namespace synth {

using namespace dsp;

namespace {

// Triangle from the phase bits: rises 0 .. 2^32 - 2 over the first half
// cycle, falls 2^32 - 1 .. 1 over the second.
inline uint32_t triangle(uint32_t phase) {
    const uint32_t s = phase << 1;
    return (phase & 0x80000000u) ? ~s : s;
}

// One interpolated read, swept by the triangle at this phase. The high word
// of triangle * depth is the whole-sample sweep, the low word the fraction;
// 'back' is the extra slot the right line reads behind the left.
// Index arithmetic is unsigned: the mask keeps every read inside the line
// whatever the parameters, and nothing can overflow on the way.
inline float readLine(const float* line, uint32_t mask, uint32_t writePos, int32_t offset, uint32_t phase,
                      uint32_t depth, uint32_t back) {
    const uint64_t product = static_cast<uint64_t>(triangle(phase)) * depth;
    const uint32_t hi = static_cast<uint32_t>(product >> 32);
    const uint32_t lo = static_cast<uint32_t>(product);
    const uint32_t d = hi + static_cast<uint32_t>(offset);
    const uint32_t r = (writePos - d - back) & mask;
    const float g = 2.0f - floatFromBits(0x3F800000u | (lo >> 9)); // 1 - fraction
    const float a = line[r];
    return a + g * (line[(r + 1) & mask] - a);
}

} // namespace

void ModulatedDelay::attach(float* left, float* right, int32_t lineMask) {
    leftLine = left;
    rightLine = right;
    mask = lineMask;
}

void ModulatedDelay::reset() {
    writePos = 0;
    lfoPhase = 0;
    for (int32_t i = 0; i <= mask; ++i) {
        leftLine[i] = 0.0f;
        rightLine[i] = 0.0f;
    }
}

void ModulatedDelay::setParams(const float* q) {
    wet = (q[0] - 64.0f) / 64.0f;
    dry = 1.0f - std::fabs(wet);
    feedback = (q[1] - 64.0f) / 64.0f;
    // The largest offset plus the largest depth is exactly the mask.
    const float scale = static_cast<float>(mask - 1023) / 128.0f;
    leftOffset = roundToInt(q[2] * scale);
    rightOffset = roundToInt(q[3] * scale);
    lfoStep = static_cast<uint32_t>(roundToInt(spanPow2(q[4] / 128.0f, 10.0f) * 1973915.5f * rateScale));
    depth = static_cast<uint32_t>(roundToInt(q[5] / 128.0f * 1023.0f));
    lfoPhaseOffset = unitToPhase((q[6] - 64.0f) / 128.0f);
}

ModulatedDelay::Settings ModulatedDelay::settings() const {
    return {leftLine, rightLine, leftOffset, rightOffset, lfoStep, lfoPhaseOffset, depth, feedback, dry, wet};
}

template <class Input> void ModulatedDelay::channelLoop(float* stereo, int32_t n, Input input) {
    const uint32_t m = static_cast<uint32_t>(mask);
    uint32_t w = static_cast<uint32_t>(writePos);
    uint32_t phase = lfoPhase;
    // The settings in locals: the stores into the lines and the buffer cannot
    // change them, so they stay in registers.
    const Settings k = settings();
    for (int32_t i = 0; i < n; ++i) {
        const float inL = input(stereo[2 * i], 0) + denormalGuard;
        const float inR = input(stereo[2 * i + 1], 1) + denormalGuard;
        const float vR = readLine(k.right, m, w, k.rightOffset, phase + k.phaseOffset, k.depth, 1);
        stereo[2 * i + 1] = k.wet * vR + k.dry * inR;
        k.right[w] = inR + k.feedback * vR;
        const float vL = readLine(k.left, m, w, k.leftOffset, phase, k.depth, 0);
        stereo[2 * i] = k.wet * vL + k.dry * inL;
        k.left[w] = inL + k.feedback * vL;
        phase += k.step;
        w = (w + 1) & m;
    }
    writePos = static_cast<int32_t>(w);
    lfoPhase = phase;
}

void ModulatedDelay::processChannel(float* stereo, int32_t n) {
    if (floatBits(wet) == 0) return; // off: frozen, and the signal passes without the guard offset
    channelLoop(stereo, n, [](float x, int) { return x; });
}

void ModulatedDelay::processChannelAfterDc(float* stereo, int32_t n, DcFilter& dc) {
    if (floatBits(wet) == 0) {
        dc.processStereo(stereo, stereo, n);
        return;
    }
    const float r = dc.coefficient;
    float in[2] = {dc.lastInLeft, dc.lastInRight}, out[2] = {dc.lastOutLeft, dc.lastOutRight};
    channelLoop(stereo, n, [&](float x, int side) { return dcFilterStep(x, in[side], out[side], r); });
    dc.lastInLeft = in[0];
    dc.lastOutLeft = out[0];
    dc.lastInRight = in[1];
    dc.lastOutRight = out[1];
}

void ModulatedDelay::processSend(const float* mono, float* stereoMix, int32_t n) {
    if (floatBits(wet) == 0) return;
    const uint32_t m = static_cast<uint32_t>(mask);
    uint32_t w = static_cast<uint32_t>(writePos);
    uint32_t phase = lfoPhase;
    const Settings k = settings();
    for (int32_t i = 0; i < n; ++i) {
        const float in = mono[i] + denormalGuard;
        const float vR = readLine(k.right, m, w, k.rightOffset, phase + k.phaseOffset, k.depth, 1);
        stereoMix[2 * i + 1] += k.wet * vR; // no dry path on the send
        k.right[w] = in + k.feedback * vR;
        const float vL = readLine(k.left, m, w, k.leftOffset, phase, k.depth, 0);
        stereoMix[2 * i] += k.wet * vL;
        k.left[w] = in + k.feedback * vL;
        phase += k.step;
        w = (w + 1) & m;
    }
    writePos = static_cast<int32_t>(w);
    lfoPhase = phase;
}

} // namespace synth
