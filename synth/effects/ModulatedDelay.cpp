#include "synth/effects/ModulatedDelay.h"

#include "dsp/Numeric.h"

#include "synth/units/SimdPath.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

#include "synth/effects/ModulatedDelayKernel.h"

constexpr ModulatedDelayKernels sse2Kernels = modulatedDelayKernels<4>();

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
    return {leftLine,
            rightLine,
            static_cast<uint32_t>(mask),
            leftOffset,
            rightOffset,
            lfoStep,
            lfoPhaseOffset,
            depth,
            feedback,
            dry,
            wet};
}

bool ModulatedDelay::lanesFit(int32_t lanes) const {
    // A frame reads the slots D and D - 1 behind its own, D being the side's
    // offset, its extra slot and the sweep (0 to depth - 1). Of the slots
    // 1 to lanes - 1 behind, earlier frames of the same vector write; slots
    // from lanes to mask + 1 behind (the frame's own, read before it is
    // written) hold what the frames one by one would read there too.
    const int64_t sweep = depth > 0 ? static_cast<int64_t>(depth) - 1 : 0;
    const auto fits = [&](int64_t nearest) {
        return nearest > lanes && nearest + sweep <= int64_t{mask} + 1;
    };
    return fits(leftOffset) && fits(int64_t{rightOffset} + 1);
}

template <class Frames, class Vectors> void ModulatedDelay::runs(int32_t n, Frames frames, Vectors vectors) {
    const SimdPath path = simdPath();
    const ModulatedDelayKernels* kernels = path == SimdPath::avx2   ? &modulatedDelayKernelsAvx2()
                                           : path == SimdPath::sse2 ? &sse2Kernels
                                                                    : nullptr;
    if (kernels != nullptr && !lanesFit(kernels->lanes)) kernels = nullptr;
    for (int32_t i = 0; i < n;) {
        const int32_t room = std::min(n - i, mask + 1 - writePos); // frames before the write position wraps
        if (kernels != nullptr && room >= kernels->lanes) {
            const int32_t count = room / kernels->lanes * kernels->lanes;
            vectors(*kernels, i, count);
            writePos = (writePos + count) & mask;
            lfoPhase += static_cast<uint32_t>(count) * lfoStep;
            i += count;
        } else {
            const int32_t count = kernels != nullptr ? room : n - i;
            frames(i, count);
            i += count;
        }
    }
}

template <class Input, class Output> void ModulatedDelay::frameLoop(int32_t n, Input input, Output output) {
    const uint32_t m = static_cast<uint32_t>(mask);
    uint32_t w = static_cast<uint32_t>(writePos);
    uint32_t phase = lfoPhase;
    // The settings in locals: the stores into the lines and the buffers
    // cannot change them, so they stay in registers.
    const Settings k = settings();
    for (int32_t i = 0; i < n; ++i) {
        const float inL = input(i, 0) + denormalGuard;
        const float inR = input(i, 1) + denormalGuard;
        const float vR = readLine(k.right, m, w, k.rightOffset, phase + k.phaseOffset, k.depth, 1);
        output(i, 1, vR, inR);
        k.right[w] = inR + k.feedback * vR;
        const float vL = readLine(k.left, m, w, k.leftOffset, phase, k.depth, 0);
        output(i, 0, vL, inL);
        k.left[w] = inL + k.feedback * vL;
        phase += k.step;
        w = (w + 1) & m;
    }
    writePos = static_cast<int32_t>(w);
    lfoPhase = phase;
}

void ModulatedDelay::processChannel(float* stereo, int32_t n) {
    if (floatBits(wet) == 0) return; // off: frozen, and the signal passes without the guard offset
    runs(
        n,
        [&](int32_t i, int32_t count) {
            float* at = stereo + 2 * i;
            frameLoop(
                count, [at](int32_t j, int32_t side) { return at[2 * j + side]; },
                [&](int32_t j, int32_t side, float v, float in) { at[2 * j + side] = wet * v + dry * in; });
        },
        [&](const ModulatedDelayKernels& kernels, int32_t i, int32_t count) {
            kernels.channel(settings(), stereo + 2 * i, count, static_cast<uint32_t>(writePos), lfoPhase);
        });
}

void ModulatedDelay::processChannelAfterDc(float* stereo, int32_t n, DcFilter& dc) {
    if (floatBits(wet) == 0) {
        dc.processStereo(stereo, stereo, n);
        return;
    }
    const float r = dc.coefficient;
    // Last input and output, left and right.
    float state[4] = {dc.lastInLeft, dc.lastInRight, dc.lastOutLeft, dc.lastOutRight};
    runs(
        n,
        [&](int32_t i, int32_t count) {
            float* at = stereo + 2 * i;
            frameLoop(
                count,
                [&](int32_t j, int32_t side) {
                    return dcFilterStep(at[2 * j + side], state[side], state[2 + side], r);
                },
                [&](int32_t j, int32_t side, float v, float in) { at[2 * j + side] = wet * v + dry * in; });
        },
        [&](const ModulatedDelayKernels& kernels, int32_t i, int32_t count) {
            kernels.channelAfterDc(settings(), stereo + 2 * i, count, static_cast<uint32_t>(writePos),
                                   lfoPhase, state, r);
        });
    dc.lastInLeft = state[0];
    dc.lastInRight = state[1];
    dc.lastOutLeft = state[2];
    dc.lastOutRight = state[3];
}

void ModulatedDelay::processSend(const float* mono, float* stereoMix, int32_t n) {
    if (floatBits(wet) == 0) return;
    runs(
        n,
        [&](int32_t i, int32_t count) {
            const float* in = mono + i;
            float* mix = stereoMix + 2 * i;
            frameLoop(
                count, [in](int32_t j, int32_t) { return in[j]; },
                [&](int32_t j, int32_t side, float v, float) {
                    mix[2 * j + side] += wet * v;
                }); // no dry path
        },
        [&](const ModulatedDelayKernels& kernels, int32_t i, int32_t count) {
            kernels.send(settings(), mono + i, stereoMix + 2 * i, count, static_cast<uint32_t>(writePos),
                         lfoPhase);
        });
}

} // namespace synth
