// The compressor lane kernels behind CompressorLanes, written once over a
// vector type and compiled per instruction set (CompressorLanes.cpp for SSE2,
// CompressorLanesAvx2.cpp for AVX2). Each source includes this inside its own
// unnamed namespace, after FilterLanesKernel.h (whose transposes it uses).
//
// Layout: one channel per lane, `Groups` vectors of lanes. A sample-major
// block holds per frame first the left sides of all lanes, then the right
// sides; the delayed frames from the lookahead lines and the RMS window's
// squares are laid out the same way, so the frame loop touches nothing but
// whole vectors.
#pragma once

#include "dsp/Numeric.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/CompressorLanes.h"

#include <experimental/simd>

namespace stdx = std::experimental;

// What the lanes past the count read, and where their results go.
alignas(64) inline constexpr float silentStereo[2 * dsp::maxBlockFrames] = {};

// Channel j's n interleaved frames into a block of 2 * lanes floats per frame
// (left of lane j at j, right at lanes + j); lanes past the count read zeros.
// Two frames of four channels at a time, transposed in registers: bit moves only.
template <int32_t lanes>
inline void gatherSides(float* block, const float* const* in, int32_t count, int32_t n) {
    constexpr int32_t row = 2 * lanes;
    for (int32_t j = 0; j < lanes; j += 4) {
        const float* x[4];
        for (int32_t m = 0; m < 4; ++m) x[m] = j + m < count ? in[j + m] : silentStereo;
        int32_t i = 0;
        for (; i + 2 <= n; i += 2) {
            const float* rows[4] = {x[0] + 2 * i, x[1] + 2 * i, x[2] + 2 * i, x[3] + 2 * i};
            float* f = block + i * row + j;
            float* columns[4] = {f, f + lanes, f + 2 * lanes, f + 3 * lanes};
            transposeFour(rows, columns);
        }
        for (; i < n; ++i) {
            for (int32_t m = 0; m < 4; ++m) {
                block[i * row + j + m] = x[m][2 * i];
                block[i * row + lanes + j + m] = x[m][2 * i + 1];
            }
        }
    }
}

// The way back, into the first `count` channels' buffers.
template <int32_t lanes>
inline void scatterSides(const float* block, float* const* out, int32_t count, int32_t n) {
    constexpr int32_t row = 2 * lanes;
    alignas(16) float sink[2 * dsp::maxBlockFrames];
    for (int32_t j = 0; j < count; j += 4) {
        float* y[4];
        for (int32_t m = 0; m < 4; ++m) y[m] = j + m < count ? out[j + m] : sink;
        int32_t i = 0;
        for (; i + 2 <= n; i += 2) {
            const float* f = block + i * row + j;
            const float* rows[4] = {f, f + lanes, f + 2 * lanes, f + 3 * lanes};
            float* columns[4] = {y[0] + 2 * i, y[1] + 2 * i, y[2] + 2 * i, y[3] + 2 * i};
            transposeFour(rows, columns);
        }
        for (; i < n; ++i) {
            for (int32_t m = 0; m < 4; ++m) {
                y[m][2 * i] = block[i * row + j + m];
                y[m][2 * i + 1] = block[i * row + lanes + j + m];
            }
        }
    }
}

// The scalar code's RMS level: the square root of the running sum (read as 0
// where it is not above 0), times 1 / sqrt(8192), times 1 / threshold.
template <class V> inline V rmsLevelLanes(V sum, V inputScale) {
    V clamped(0.0f);
    stdx::where(sum > V(0.0f), clamped) = sum;
    return stdx::sqrt(clamped) * V(synth::Compressor::rmsNormal) * inputScale;
}

// The peak envelope of one side: decays, then takes the sample's magnitude
// where that is larger (a NaN sample leaves it).
template <class V> inline V peakStep(V x, V& peak) {
    V e = peak * V(synth::Compressor::peakDecay) + V(dsp::denormalGuard);
    const V magnitude = stdx::abs(x);
    stdx::where(magnitude > e, e) = magnitude;
    peak = e;
    return e;
}

// The target gain of a level: 1 below the threshold, else 1 / (1 + (level -
// 1) * ratio).
template <class V> inline V targetGain(V level, V ratio) {
    const V one(1.0f);
    V target = one / (one + (level - one) * ratio);
    stdx::where(level < one, target) = one;
    return target;
}

// One side's gain smoothing: the attack where the target lies below the
// gain, else the release.
template <class V> inline void smoothGain(V target, V& gain, V attack, V release) {
    V c = release;
    stdx::where(target < gain, c) = attack;
    gain = gain + (target - gain) * c;
}

// Compressor::process of `count` units, all on: of detector mode Mode (0
// linked peak, 1 linked RMS, 2 unlinked peak, 3 unlinked RMS), or with
// Mode 4 of any modes, each lane running both detectors on both sides and
// keeping its own mode's levels (the work a lane does not keep touches none
// of its unit's state).
template <class V, int Groups, int32_t Mode>
void compressorLanes(const synth::CompressorJob* jobs, int32_t count, int32_t n) {
    using synth::Compressor;
    constexpr int32_t W = static_cast<int32_t>(V::size());
    constexpr int32_t lanes = W * Groups;
    constexpr int32_t row = 2 * lanes;
    constexpr bool mixed = Mode == 4;
    constexpr bool anyRms = mixed || (Mode & 1) != 0;
    constexpr int32_t windowMask = Compressor::rmsFrames - 1;
    alignas(64) float io[dsp::maxBlockFrames * row];
    alignas(64) float delayed[dsp::maxBlockFrames * row];
    // The squares, laid out as the frames (a linked unit uses the left row).
    alignas(64) float window[anyRms ? dsp::maxBlockFrames * row : 1];

    const float* in[lanes] = {};
    float* out[lanes];
    for (int32_t j = 0; j < count; ++j) in[j] = out[j] = jobs[j].stereo;
    gatherSides<lanes>(io, in, count, n);

    // The lookahead lines: frame i of each unit reads its slot, which then
    // takes the scaled input, exactly as the scalar frame loop does (the line
    // depends on nothing but the input). The slots run in stretches up to
    // the line's end; a position beyond the line (left by a shorter setting)
    // is used once, then the line starts again at slot 0. The delayed frames
    // go through the same transposes as the input.
    {
        alignas(16) float lineOut[lanes][2 * dsp::maxBlockFrames];
        const float* read[lanes] = {};
        for (int32_t j = 0; j < count; ++j) {
            Compressor& c = *jobs[j].unit;
            const float* x = jobs[j].stereo;
            float* t = lineOut[j];
            const float scale = c.inputScale;
            const int32_t slots = c.lookahead + 1;
            int32_t pos = c.lookaheadPos;
            for (int32_t i = 0; i < n;) {
                const int32_t run = pos >= slots ? 1 : (n - i < slots - pos ? n - i : slots - pos);
                float* line = c.lookaheadLine + 2 * pos;
                for (int32_t k = 0; k < 2 * run; ++k) t[2 * i + k] = line[k];
                for (int32_t k = 0; k < 2 * run; ++k) line[k] = x[2 * i + k] * scale;
                i += run;
                pos += run;
                if (pos >= slots) pos = 0;
            }
            c.lookaheadPos = pos;
            read[j] = t;
        }
        gatherSides<lanes>(delayed, read, count, n);
    }

    // The window's squares that this block's frames take out of the running
    // sums (the window is far longer than a block, so none of them is written
    // in this block before it is read); zeros for the lanes without one.
    if constexpr (anyRms) {
        for (int32_t j = 0; j < lanes; ++j) {
            const Compressor* c = j < count && (jobs[j].unit->mode & 1) != 0 ? jobs[j].unit : nullptr;
            if (c == nullptr) {
                for (int32_t i = 0; i < n; ++i) window[i * row + j] = window[i * row + lanes + j] = 0.0f;
            } else if ((c->mode & 2) != 0) {
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t k = (c->rmsPos + i) & windowMask;
                    window[i * row + j] = c->rmsWindow[2 * k];
                    window[i * row + lanes + j] = c->rmsWindow[2 * k + 1];
                }
            } else {
                for (int32_t i = 0; i < n; ++i)
                    window[i * row + j] = window[i * row + lanes + j] =
                        c->rmsWindow[(c->rmsPos + i) & windowMask];
            }
        }
    }

    // Padding lanes: a unit at rest with unity settings.
    auto value = [&](int32_t first, float fill, auto get) {
        return V([&](auto l) {
            const int32_t j = first + static_cast<int32_t>(l);
            return j < count ? get(*jobs[j].unit) : fill;
        });
    };
    V peakL[Groups], peakR[Groups], sumL[Groups], sumR[Groups], gainL[Groups], gainR[Groups];
    V scale[Groups], ratio[Groups], outputGain[Groups], attack[Groups], release[Groups];
    V rmsFlag[Groups], unlinkedFlag[Groups]; // 1 where the lane's unit has it
    for (int g = 0; g < Groups; ++g) {
        peakL[g] = value(g * W, 0.0f, [](const Compressor& c) { return c.peakLeft; });
        peakR[g] = value(g * W, 0.0f, [](const Compressor& c) { return c.peakRight; });
        sumL[g] = value(g * W, 0.0f, [](const Compressor& c) { return c.rmsSumLeft; });
        sumR[g] = value(g * W, 0.0f, [](const Compressor& c) { return c.rmsSumRight; });
        gainL[g] = value(g * W, 1.0f, [](const Compressor& c) { return c.gainLeft; });
        gainR[g] = value(g * W, 1.0f, [](const Compressor& c) { return c.gainRight; });
        scale[g] = value(g * W, 1.0f, [](const Compressor& c) { return c.inputScale; });
        ratio[g] = value(g * W, 0.0f, [](const Compressor& c) { return c.ratio; });
        outputGain[g] = value(g * W, 1.0f, [](const Compressor& c) { return c.outputGain; });
        attack[g] = value(g * W, 0.0f, [](const Compressor& c) { return c.attack; });
        release[g] = value(g * W, 0.0f, [](const Compressor& c) { return c.release; });
        rmsFlag[g] = value(g * W, 0.0f, [](const Compressor& c) { return (c.mode & 1) != 0 ? 1.0f : 0.0f; });
        unlinkedFlag[g] =
            value(g * W, 0.0f, [](const Compressor& c) { return (c.mode & 2) != 0 ? 1.0f : 0.0f; });
    }

    const V half(0.5f), guard(dsp::denormalGuard);
    for (int32_t i = 0; i < n; ++i) {
        float* s = io + i * row;
        const float* d = delayed + i * row;
        float* w = window + (anyRms ? i * row : 0);
        for (int g = 0; g < Groups; ++g) {
            const V xl(s + g * W, stdx::vector_aligned);
            const V xr(s + lanes + g * W, stdx::vector_aligned);
            V targetL, targetR;
            if constexpr (Mode == 0) {
                const V e = peakStep((xl + xr) * half, peakL[g]);
                targetL = targetR = targetGain(e * scale[g], ratio[g]);
            } else if constexpr (Mode == 1) {
                const V x = (xl + xr) * half + guard;
                const V q = x * x;
                sumL[g] = (sumL[g] - V(w + g * W, stdx::vector_aligned)) + q;
                q.copy_to(w + g * W, stdx::vector_aligned);
                targetL = targetR = targetGain(rmsLevelLanes(sumL[g], scale[g]), ratio[g]);
            } else if constexpr (Mode == 2) {
                targetL = targetGain(peakStep(xl, peakL[g]) * scale[g], ratio[g]);
                targetR = targetGain(peakStep(xr, peakR[g]) * scale[g], ratio[g]);
            } else if constexpr (Mode == 3) {
                const V yl = xl + guard;
                const V ql = yl * yl;
                sumL[g] = (sumL[g] - V(w + g * W, stdx::vector_aligned)) + ql;
                ql.copy_to(w + g * W, stdx::vector_aligned);
                const V yr = xr + guard;
                const V qr = yr * yr;
                sumR[g] = (sumR[g] - V(w + lanes + g * W, stdx::vector_aligned)) + qr;
                qr.copy_to(w + lanes + g * W, stdx::vector_aligned);
                targetL = targetGain(rmsLevelLanes(sumL[g], scale[g]), ratio[g]);
                targetR = targetGain(rmsLevelLanes(sumR[g], scale[g]), ratio[g]);
            } else {
                // A linked lane detects the mean of its sides on its left
                // envelope or sum; both sides then take the left level.
                const auto unlinked = unlinkedFlag[g] > V(0.0f);
                const V mean = (xl + xr) * half;
                V al = mean, ar = mean;
                stdx::where(unlinked, al) = xl;
                stdx::where(unlinked, ar) = xr;
                const V yl = al + guard;
                const V ql = yl * yl;
                sumL[g] = (sumL[g] - V(w + g * W, stdx::vector_aligned)) + ql;
                ql.copy_to(w + g * W, stdx::vector_aligned);
                const V yr = ar + guard;
                const V qr = yr * yr;
                sumR[g] = (sumR[g] - V(w + lanes + g * W, stdx::vector_aligned)) + qr;
                qr.copy_to(w + lanes + g * W, stdx::vector_aligned);
                V levelL = peakStep(al, peakL[g]) * scale[g];
                V levelR = peakStep(ar, peakR[g]) * scale[g];
                const auto rms = rmsFlag[g] > V(0.0f);
                stdx::where(rms, levelL) = rmsLevelLanes(sumL[g], scale[g]);
                stdx::where(rms, levelR) = rmsLevelLanes(sumR[g], scale[g]);
                stdx::where(!unlinked, levelR) = levelL;
                targetL = targetGain(levelL, ratio[g]);
                targetR = targetGain(levelR, ratio[g]);
            }
            smoothGain(targetL, gainL[g], attack[g], release[g]);
            smoothGain(targetR, gainR[g], attack[g], release[g]);
            const V dl(d + g * W, stdx::vector_aligned);
            const V dr(d + lanes + g * W, stdx::vector_aligned);
            (dl * outputGain[g] * gainL[g]).copy_to(s + g * W, stdx::vector_aligned);
            (dr * outputGain[g] * gainR[g]).copy_to(s + lanes + g * W, stdx::vector_aligned);
        }
    }

    // Back into each unit: only what its own mode's loop changes.
    for (int32_t j = 0; j < count; ++j) {
        Compressor& c = *jobs[j].unit;
        const int32_t g = j / W, l = j % W;
        const bool unlinked = (c.mode & 2) != 0;
        if ((c.mode & 1) == 0) {
            c.peakLeft = peakL[g][l];
            if (unlinked) c.peakRight = peakR[g][l];
        } else if constexpr (anyRms) {
            for (int32_t i = 0; i < n; ++i) {
                const int32_t k = (c.rmsPos + i) & windowMask;
                if (unlinked) {
                    c.rmsWindow[2 * k] = window[i * row + j];
                    c.rmsWindow[2 * k + 1] = window[i * row + lanes + j];
                } else {
                    c.rmsWindow[k] = window[i * row + j];
                }
            }
            c.rmsPos = (c.rmsPos + n) & windowMask;
            c.rmsSumLeft = sumL[g][l];
            if (unlinked) c.rmsSumRight = sumR[g][l];
        }
        c.gainLeft = gainL[g][l];
        c.gainRight = gainR[g][l];
    }
    scatterSides<lanes>(io, out, count, n);
}

// compressorLanes with as few vectors as the count needs.
template <class V, int32_t Mode>
void compressorFewestLanes(const synth::CompressorJob* jobs, int32_t count, int32_t n) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    constexpr int32_t W = static_cast<int32_t>(V::size());
    static_assert(synth::compressorLaneCapacity % W == 0 && synth::compressorLaneCapacity / W <= 4);
    if (count <= W)
        compressorLanes<V, 1, Mode>(jobs, count, n);
    else if (count <= 2 * W)
        compressorLanes<V, 2, Mode>(jobs, count, n);
    else if constexpr (synth::compressorLaneCapacity / W >= 3) {
        if (count <= 3 * W)
            compressorLanes<V, 3, Mode>(jobs, count, n);
        else
            compressorLanes<V, 4, Mode>(jobs, count, n);
    }
}

template <class V> constexpr synth::CompressorLaneKernels compressorLaneKernels() {
    return {synth::compressorLaneCapacity,
            {compressorFewestLanes<V, 0>, compressorFewestLanes<V, 1>, compressorFewestLanes<V, 2>,
             compressorFewestLanes<V, 3>},
            compressorFewestLanes<V, 4>};
}
