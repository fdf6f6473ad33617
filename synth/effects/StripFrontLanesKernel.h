// The strip-front lane kernels behind StripFrontLanes, written once over a
// vector type and compiled per instruction set (StripFrontLanes.cpp for SSE2,
// StripFrontLanesAvx2.cpp for AVX2). Each source includes this inside its own
// unnamed namespace, after FilterLanesKernel.h and CompressorLanesKernel.h,
// whose transposes and steps it uses.
//
// Layout as in the compressor lanes: one channel per lane, `Groups` vectors
// of lanes; per frame first the left sides of all lanes, then the right.
#pragma once

#include "dsp/Numeric.h"
#include "synth/effects/StripFrontLanes.h"

#include <experimental/simd>

// One lane's walk through its compressor's lookahead line over a block, as
// the scalar frame loop walks it: frame i reads slot `slot` and then writes
// it. The slots repeat with a period of `slots` frames from frame `first` on
// (frame 0 alone where a shorter setting left the position beyond the line),
// so the slot frame i reads was last written in this block at frame
// i - slots, if that is `first` or later, and otherwise not in this block.
struct LineWalk {
    int32_t lookahead;
    int32_t slot;
    int32_t slots;
    int32_t first;

    explicit LineWalk(const synth::Compressor& c)
        : lookahead(c.lookahead), slot(c.lookaheadPos), slots(c.lookahead + 1),
          first(c.lookaheadPos >= c.lookahead + 1 ? 1 : 0) {}
    bool writtenInBlock(int32_t i) const { return i - slots >= first; }
    void next() { slot = slot + 1 > lookahead ? 0 : slot + 1; }
};

// bassBoostStep on a vector of one side.
template <class V> inline V boostStepLanes(V x, V b0, V b1, V b2, V a1, V a2, V& x1, V& x2, V& y1, V& y2) {
    const V xg = x + V(dsp::denormalGuard);
    const V y = xg * b0 + ((x1 * b1 - y1 * a1) + (x2 * b2 - y2 * a2));
    x2 = x1;
    x1 = xg;
    y2 = y1;
    y1 = y;
    return y;
}

// The DC filter, the compressor (detector mode Mode as in compressorLanes:
// 0..3 with every unit on and in that mode, 4 any modes and off, 5 every
// unit off) and, with AnyBoost, the bass boost of `count` channels, frame by
// frame.
template <class V, int Groups, int32_t Mode, bool AnyBoost>
void stripFrontLanes(const synth::StripFrontJob* jobs, int32_t count, int32_t n) {
    using synth::Compressor;
    constexpr int32_t W = static_cast<int32_t>(V::size());
    constexpr int32_t lanes = W * Groups;
    constexpr int32_t row = 2 * lanes;
    constexpr bool mixed = Mode == 4;
    constexpr bool compress = Mode != 5;
    constexpr bool anyRms = mixed || (Mode < 4 && (Mode & 1) != 0);
    constexpr int32_t windowMask = Compressor::rmsFrames - 1;
    alignas(64) float io[dsp::maxBlockFrames * row];
    // The frames each lane's line gives back; those written earlier in the
    // block are copied from `scaled` just before their frame.
    alignas(64) float delayed[dsp::maxBlockFrames * row];
    // The filtered frames times 1 / threshold, which go into the lines.
    alignas(64) float scaled[dsp::maxBlockFrames * row];
    alignas(64) float window[anyRms ? dsp::maxBlockFrames * row : 1];
    alignas(16) float line[lanes][2 * dsp::maxBlockFrames];

    const float* in[lanes] = {};
    float* out[lanes];
    for (int32_t j = 0; j < count; ++j) in[j] = out[j] = jobs[j].stereo;
    gatherSides<lanes>(io, in, count, n);

    const auto on = [&](int32_t j) { return (jobs[j].compressor->mode & 4) == 0; };

    // The line's frames that come from before this block; the lanes whose
    // line gives back frames of this block are noted.
    int32_t shortLanes[lanes], shortSlots[lanes], shortFirst[lanes];
    int32_t shortCount = 0;
    if constexpr (compress) {
        const float* read[lanes] = {};
        for (int32_t j = 0; j < count; ++j) {
            float* t = line[j];
            read[j] = t;
            if (!on(j)) {
                for (int32_t k = 0; k < 2 * n; ++k) t[k] = 0.0f;
                continue;
            }
            const Compressor& c = *jobs[j].compressor;
            LineWalk walk(c);
            for (int32_t i = 0; i < n; ++i, walk.next()) {
                const bool inBlock = walk.writtenInBlock(i);
                t[2 * i] = inBlock ? 0.0f : c.lookaheadLine[2 * walk.slot];
                t[2 * i + 1] = inBlock ? 0.0f : c.lookaheadLine[2 * walk.slot + 1];
            }
            const LineWalk start(c);
            if (start.writtenInBlock(n - 1)) {
                shortLanes[shortCount] = j;
                shortSlots[shortCount] = start.slots;
                shortFirst[shortCount++] = start.first;
            }
        }
        gatherSides<lanes>(delayed, read, count, n);
    }

    // The window's squares that this block's frames take out of the running
    // sums, as in compressorLanes.
    if constexpr (anyRms) {
        for (int32_t j = 0; j < lanes; ++j) {
            const Compressor* c =
                j < count && on(j) && (jobs[j].compressor->mode & 1) != 0 ? jobs[j].compressor : nullptr;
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

    // Padding lanes: units at rest with unity settings.
    auto value = [&](int32_t first, float fill, auto get) {
        return V([&](auto l) {
            const int32_t j = first + static_cast<int32_t>(l);
            return j < count ? get(jobs[j]) : fill;
        });
    };
    using Job = synth::StripFrontJob;
    V inL[Groups], outL[Groups], inR[Groups], outR[Groups], r[Groups];
    V peakL[Groups], peakR[Groups], sumL[Groups], sumR[Groups], gainL[Groups], gainR[Groups];
    V scale[Groups], ratio[Groups], outputGain[Groups], attack[Groups], release[Groups];
    V rmsFlag[Groups], unlinkedFlag[Groups], offFlag[Groups]; // 1 where the lane's unit has it
    V a1[Groups], a2[Groups], b0[Groups], b1[Groups], b2[Groups], boostFlag[Groups];
    V x1L[Groups], x2L[Groups], y1L[Groups], y2L[Groups], x1R[Groups], x2R[Groups], y1R[Groups], y2R[Groups];
    for (int g = 0; g < Groups; ++g) {
        const int32_t f = g * W;
        inL[g] = value(f, 0.0f, [](const Job& j) { return j.dc->lastInLeft; });
        outL[g] = value(f, 0.0f, [](const Job& j) { return j.dc->lastOutLeft; });
        inR[g] = value(f, 0.0f, [](const Job& j) { return j.dc->lastInRight; });
        outR[g] = value(f, 0.0f, [](const Job& j) { return j.dc->lastOutRight; });
        r[g] = value(f, 0.0f, [](const Job& j) { return j.dc->coefficient; });
        peakL[g] = value(f, 0.0f, [](const Job& j) { return j.compressor->peakLeft; });
        peakR[g] = value(f, 0.0f, [](const Job& j) { return j.compressor->peakRight; });
        sumL[g] = value(f, 0.0f, [](const Job& j) { return j.compressor->rmsSumLeft; });
        sumR[g] = value(f, 0.0f, [](const Job& j) { return j.compressor->rmsSumRight; });
        gainL[g] = value(f, 1.0f, [](const Job& j) { return j.compressor->gainLeft; });
        gainR[g] = value(f, 1.0f, [](const Job& j) { return j.compressor->gainRight; });
        scale[g] = value(f, 1.0f, [](const Job& j) { return j.compressor->inputScale; });
        ratio[g] = value(f, 0.0f, [](const Job& j) { return j.compressor->ratio; });
        outputGain[g] = value(f, 1.0f, [](const Job& j) { return j.compressor->outputGain; });
        attack[g] = value(f, 0.0f, [](const Job& j) { return j.compressor->attack; });
        release[g] = value(f, 0.0f, [](const Job& j) { return j.compressor->release; });
        rmsFlag[g] = value(f, 0.0f, [](const Job& j) { return (j.compressor->mode & 1) != 0 ? 1.0f : 0.0f; });
        unlinkedFlag[g] =
            value(f, 0.0f, [](const Job& j) { return (j.compressor->mode & 2) != 0 ? 1.0f : 0.0f; });
        offFlag[g] = value(f, 0.0f, [](const Job& j) { return (j.compressor->mode & 4) != 0 ? 1.0f : 0.0f; });
        if constexpr (AnyBoost) {
            a1[g] = value(f, 0.0f, [](const Job& j) { return j.boost->a1; });
            a2[g] = value(f, 0.0f, [](const Job& j) { return j.boost->a2; });
            b0[g] = value(f, 0.0f, [](const Job& j) { return j.boost->b0; });
            b1[g] = value(f, 0.0f, [](const Job& j) { return j.boost->b1; });
            b2[g] = value(f, 0.0f, [](const Job& j) { return j.boost->b2; });
            boostFlag[g] = value(f, 0.0f, [](const Job& j) { return j.boost->amount != 0 ? 1.0f : 0.0f; });
            x1L[g] = value(f, 0.0f, [](const Job& j) { return j.boost->x1[0]; });
            x2L[g] = value(f, 0.0f, [](const Job& j) { return j.boost->x2[0]; });
            y1L[g] = value(f, 0.0f, [](const Job& j) { return j.boost->y1[0]; });
            y2L[g] = value(f, 0.0f, [](const Job& j) { return j.boost->y2[0]; });
            x1R[g] = value(f, 0.0f, [](const Job& j) { return j.boost->x1[1]; });
            x2R[g] = value(f, 0.0f, [](const Job& j) { return j.boost->x2[1]; });
            y1R[g] = value(f, 0.0f, [](const Job& j) { return j.boost->y1[1]; });
            y2R[g] = value(f, 0.0f, [](const Job& j) { return j.boost->y2[1]; });
        }
    }

    const V guard(dsp::denormalGuard);

    const V half(0.5f);
    for (int32_t i = 0; i < n; ++i) {
        float* s = io + i * row;
        float* d = delayed + i * row;
        float* q = scaled + i * row;
        float* w = window + (anyRms ? i * row : 0);
        for (int32_t k = 0; k < shortCount; ++k) {
            if (i - shortSlots[k] < shortFirst[k]) continue;
            const int32_t j = shortLanes[k];
            const float* back = scaled + (i - shortSlots[k]) * row;
            d[j] = back[j];
            d[lanes + j] = back[lanes + j];
        }
        for (int g = 0; g < Groups; ++g) {
            const V xl = dcStep(V(s + g * W, stdx::vector_aligned), inL[g], outL[g], r[g], guard);
            const V xr = dcStep(V(s + lanes + g * W, stdx::vector_aligned), inR[g], outR[g], r[g], guard);
            V yl = xl, yr = xr;
            if constexpr (compress) {
                (xl * scale[g]).copy_to(q + g * W, stdx::vector_aligned);
                (xr * scale[g]).copy_to(q + lanes + g * W, stdx::vector_aligned);
                V targetL, targetR;
                if constexpr (Mode == 0) {
                    const V e = peakStep((xl + xr) * half, peakL[g]);
                    targetL = targetR = targetGain(e * scale[g], ratio[g]);
                } else if constexpr (Mode == 1) {
                    const V x = (xl + xr) * half + guard;
                    const V sq = x * x;
                    sumL[g] = (sumL[g] - V(w + g * W, stdx::vector_aligned)) + sq;
                    sq.copy_to(w + g * W, stdx::vector_aligned);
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
                    // As in compressorLanes' mixed kernel: a linked lane detects
                    // the mean of its sides on its left envelope or sum.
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
                yl = V(d + g * W, stdx::vector_aligned) * outputGain[g] * gainL[g];
                yr = V(d + lanes + g * W, stdx::vector_aligned) * outputGain[g] * gainR[g];
                if constexpr (mixed) {
                    const auto off = offFlag[g] > V(0.0f);
                    stdx::where(off, yl) = xl;
                    stdx::where(off, yr) = xr;
                }
            }
            if constexpr (AnyBoost) {
                const auto boost = boostFlag[g] > V(0.0f);
                const V bl =
                    boostStepLanes(yl, b0[g], b1[g], b2[g], a1[g], a2[g], x1L[g], x2L[g], y1L[g], y2L[g]);
                const V br =
                    boostStepLanes(yr, b0[g], b1[g], b2[g], a1[g], a2[g], x1R[g], x2R[g], y1R[g], y2R[g]);
                stdx::where(boost, yl) = bl;
                stdx::where(boost, yr) = br;
            }
            yl.copy_to(s + g * W, stdx::vector_aligned);
            yr.copy_to(s + lanes + g * W, stdx::vector_aligned);
        }
    }

    // Back into each unit: the DC filter's state always; the compressor's
    // where it is on, only what its own mode's loop changes; the boost's
    // where it is on.
    if constexpr (compress) {
        float* lineIn[lanes] = {};
        for (int32_t j = 0; j < count; ++j) lineIn[j] = line[j];
        scatterSides<lanes>(scaled, lineIn, count, n);
    }
    for (int32_t j = 0; j < count; ++j) {
        const int32_t g = j / W, l = j % W;
        synth::DcFilter& dc = *jobs[j].dc;
        dc.lastInLeft = inL[g][l];
        dc.lastOutLeft = outL[g][l];
        dc.lastInRight = inR[g][l];
        dc.lastOutRight = outR[g][l];
        if constexpr (AnyBoost) {
            synth::BassBoost& b = *jobs[j].boost;
            if (b.amount != 0) {
                b.x1[0] = x1L[g][l];
                b.x2[0] = x2L[g][l];
                b.y1[0] = y1L[g][l];
                b.y2[0] = y2L[g][l];
                b.x1[1] = x1R[g][l];
                b.x2[1] = x2R[g][l];
                b.y1[1] = y1R[g][l];
                b.y2[1] = y2R[g][l];
            }
        }
        if (!compress || !on(j)) continue;
        Compressor& c = *jobs[j].compressor;
        LineWalk walk(c);
        const float* t = line[j];
        for (int32_t i = 0; i < n; ++i, walk.next()) {
            c.lookaheadLine[2 * walk.slot] = t[2 * i];
            c.lookaheadLine[2 * walk.slot + 1] = t[2 * i + 1];
        }
        c.lookaheadPos = walk.slot;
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

// stripFrontLanes with as few vectors as the count needs.
template <class V, int32_t Mode, bool AnyBoost>
void stripFrontFewestLanes(const synth::StripFrontJob* jobs, int32_t count, int32_t n) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    static_assert(synth::stripFrontLaneCapacity % W == 0 && synth::stripFrontLaneCapacity / W <= 4);
    if (count <= W)
        stripFrontLanes<V, 1, Mode, AnyBoost>(jobs, count, n);
    else if (count <= 2 * W)
        stripFrontLanes<V, 2, Mode, AnyBoost>(jobs, count, n);
    else if constexpr (synth::stripFrontLaneCapacity / W >= 3) {
        if (count <= 3 * W)
            stripFrontLanes<V, 3, Mode, AnyBoost>(jobs, count, n);
        else
            stripFrontLanes<V, 4, Mode, AnyBoost>(jobs, count, n);
    }
}

template <class V> constexpr synth::StripFrontLaneKernels stripFrontLaneKernels() {
    return {synth::stripFrontLaneCapacity,
            {{stripFrontFewestLanes<V, 0, false>, stripFrontFewestLanes<V, 0, true>},
             {stripFrontFewestLanes<V, 1, false>, stripFrontFewestLanes<V, 1, true>},
             {stripFrontFewestLanes<V, 2, false>, stripFrontFewestLanes<V, 2, true>},
             {stripFrontFewestLanes<V, 3, false>, stripFrontFewestLanes<V, 3, true>}},
            {stripFrontFewestLanes<V, 4, false>, stripFrontFewestLanes<V, 4, true>},
            {stripFrontFewestLanes<V, 5, false>, stripFrontFewestLanes<V, 5, true>}};
}
