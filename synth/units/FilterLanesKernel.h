// The lane kernels behind FilterLanes, written once over a vector type and
// compiled per instruction set (FilterLanes.cpp for SSE2, FilterLanesAvx2.cpp
// for AVX2). Each source includes this inside its own unnamed namespace, so the
// two compilations never share a symbol.
//
// Layout: the lanes' inputs are interleaved into a scratch block (sample i of
// lane j at i * lanes + j), the kernel runs over it, and the outputs are
// spread back. `Groups` vectors advance side by side, which hides the latency
// of the filters' dependency chains.
#pragma once

#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/effects/BassBoost.h"
#include "synth/units/DcFilter.h"
#include "synth/units/Filter.h"

#include <experimental/simd>

namespace stdx = std::experimental;

// Four rows of four floats turned into four columns: out[k][m] = in[m][k].
// Bit moves only, in 128-bit vectors with either instruction set.
typedef float FourFloats __attribute__((vector_size(16)));

inline void transposeFour(const float* const* in, float* const* out) {
    FourFloats a, b, c, d;
    __builtin_memcpy(&a, in[0], sizeof a);
    __builtin_memcpy(&b, in[1], sizeof b);
    __builtin_memcpy(&c, in[2], sizeof c);
    __builtin_memcpy(&d, in[3], sizeof d);
    const FourFloats abLow = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const FourFloats cdLow = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const FourFloats abHigh = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const FourFloats cdHigh = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    const FourFloats x0 = __builtin_shufflevector(abLow, cdLow, 0, 1, 4, 5);
    const FourFloats x1 = __builtin_shufflevector(abLow, cdLow, 2, 3, 6, 7);
    const FourFloats x2 = __builtin_shufflevector(abHigh, cdHigh, 0, 1, 4, 5);
    const FourFloats x3 = __builtin_shufflevector(abHigh, cdHigh, 2, 3, 6, 7);
    __builtin_memcpy(out[0], &x0, sizeof x0);
    __builtin_memcpy(out[1], &x1, sizeof x1);
    __builtin_memcpy(out[2], &x2, sizeof x2);
    __builtin_memcpy(out[3], &x3, sizeof x3);
}

// What the lanes past the count read.
alignas(64) inline constexpr float silentLane[dsp::maxBlockFrames] = {};

template <class V, int Groups> struct LaneBlock {
    static constexpr int32_t width = static_cast<int32_t>(V::size());
    static constexpr int32_t lanes = width * Groups;
    static_assert(lanes % 4 == 0, "the lanes move in fours");
    alignas(64) float samples[dsp::maxBlockFrames * lanes];

    // Lane j's n samples from in[j] (zeros past the count) into column j,
    // four lanes by four samples at a time.
    void gather(const float* const* in, int32_t count, int32_t n) {
        const int32_t whole = n & ~3;
        for (int32_t j = 0; j < lanes; j += 4) {
            const float* x[4];
            for (int32_t m = 0; m < 4; ++m) x[m] = j + m < count ? in[j + m] : silentLane;
            for (int32_t i = 0; i < whole; i += 4) {
                const float* rows[4] = {x[0] + i, x[1] + i, x[2] + i, x[3] + i};
                float* s = samples + i * lanes + j;
                float* columns[4] = {s, s + lanes, s + 2 * lanes, s + 3 * lanes};
                transposeFour(rows, columns);
            }
            for (int32_t i = whole; i < n; ++i)
                for (int32_t m = 0; m < 4; ++m) samples[i * lanes + j + m] = x[m][i];
        }
    }

    // Column j back into out[j] for the first `count` lanes.
    void scatter(float* const* out, int32_t count, int32_t n) const {
        const int32_t whole = n & ~3;
        int32_t j = 0;
        for (; j + 4 <= count; j += 4) {
            for (int32_t i = 0; i < whole; i += 4) {
                const float* s = samples + i * lanes + j;
                const float* rows[4] = {s, s + lanes, s + 2 * lanes, s + 3 * lanes};
                float* columns[4] = {out[j] + i, out[j + 1] + i, out[j + 2] + i, out[j + 3] + i};
                transposeFour(rows, columns);
            }
            for (int32_t i = whole; i < n; ++i)
                for (int32_t m = 0; m < 4; ++m) out[j + m][i] = samples[i * lanes + j + m];
        }
        for (; j < count; ++j) {
            float* y = out[j];
            for (int32_t i = 0; i < n; ++i) y[i] = samples[i * lanes + j];
        }
    }
};

// One value of each lane's filter (padding lanes read `fill`).
template <class V, class Get>
inline V laneValues(synth::Filter* const* filters, int32_t first, int32_t count, float fill, Get get) {
    return V([&](auto l) {
        const int32_t j = first + static_cast<int32_t>(l);
        return j < count ? get(*filters[j]) : fill;
    });
}

template <class V, class Put>
inline void storeLanes(synth::Filter* const* filters, int32_t first, int32_t count, V v, Put put) {
    for (int32_t l = 0; l < static_cast<int32_t>(V::size()); ++l)
        if (first + l < count) put(*filters[first + l], v[l]);
}

// The four-pole ladders of `Groups` vectors of lanes: the state is read from
// the filters, advanced a sample at a time over a sample-major row of lanes,
// and written back.
template <class V, int Groups> struct FourPoleGroups {
    using M = typename V::mask_type;
    static constexpr int32_t W = static_cast<int32_t>(V::size());
    V k[Groups], p[Groups], fb[Groups], b0[Groups], b1[Groups], b2[Groups], b3[Groups], b4[Groups];
    M highPass[Groups];

    void load(synth::Filter* const* filters, int32_t count) {
        for (int g = 0; g < Groups; ++g) {
            const int32_t f = g * W;
            k[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.ladderK; });
            p[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.ladderP; });
            fb[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.ladderFb; });
            b0[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.ladder[0]; });
            b1[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.ladder[1]; });
            b2[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.ladder[2]; });
            b3[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.ladder[3]; });
            b4[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.ladder[4]; });
            const V hp = laneValues<V>(filters, f, count, 0.0f,
                                       [](Filter& x) { return (x.mode & 7) == 7 ? 1.0f : 0.0f; });
            highPass[g] = hp != V(0.0f);
        }
    }

    // Two passes of the ladder per sample, as Filter.cpp, written stage by
    // stage across the groups: every group's drive, then every group's first
    // stage, and so on. The groups' chains are independent, so the processor
    // finds the next operation of each ready side by side instead of waiting
    // for one group's chain before it reaches the next group's.
    [[gnu::always_inline]] void step(float* s) {
        const V guard(denormalGuard);
        const V third(0.166666672f);
        const V limit(4.0f);
        V x[Groups], xg[Groups], t[Groups];
#pragma GCC unroll 16
        for (int g = 0; g < Groups; ++g) {
            x[g] = V(s + g * W, stdx::vector_aligned);
            xg[g] = x[g] + guard;
        }
#pragma GCC unroll 2
        for (int pass = 0; pass < 2; ++pass) {
#pragma GCC unroll 16
            for (int g = 0; g < Groups; ++g) t[g] = xg[g] - fb[g] * b4[g]; // drive
#pragma GCC unroll 16
            for (int g = 0; g < Groups; ++g) t[g] = k[g] * b1[g] + p[g] * (t[g] + b0[g]); // n1
#pragma GCC unroll 16
            for (int g = 0; g < Groups; ++g) {
                const V n2 = k[g] * b2[g] + p[g] * (b1[g] + t[g]);
                b1[g] = t[g];
                t[g] = n2;
            }
#pragma GCC unroll 16
            for (int g = 0; g < Groups; ++g) {
                const V n3 = k[g] * b3[g] + p[g] * (b2[g] + t[g]);
                b2[g] = t[g];
                t[g] = n3;
            }
#pragma GCC unroll 16
            for (int g = 0; g < Groups; ++g) {
                const V n4 = k[g] * b4[g] + p[g] * (b3[g] + t[g]);
                b3[g] = t[g];
                t[g] = n4;
            }
#pragma GCC unroll 16
            for (int g = 0; g < Groups; ++g) // as Filter.cpp: the cubic folds over beyond the limit
                t[g] = stdx::min(stdx::max(t[g], -limit), limit);
#pragma GCC unroll 16
            for (int g = 0; g < Groups; ++g) {
                b4[g] = t[g] - t[g] * t[g] * t[g] * third - guard;
                b0[g] = x[g];
            }
        }
#pragma GCC unroll 16
        for (int g = 0; g < Groups; ++g) {
            V y = b4[g];
            stdx::where(highPass[g], y) = x[g] - b4[g];
            y.copy_to(s + g * W, stdx::vector_aligned);
        }
    }

    void store(synth::Filter* const* filters, int32_t count) const {
        for (int g = 0; g < Groups; ++g) {
            const int32_t f = g * W;
            storeLanes(filters, f, count, b0[g], [](Filter& x, float v) { x.ladder[0] = v; });
            storeLanes(filters, f, count, b1[g], [](Filter& x, float v) { x.ladder[1] = v; });
            storeLanes(filters, f, count, b2[g], [](Filter& x, float v) { x.ladder[2] = v; });
            storeLanes(filters, f, count, b3[g], [](Filter& x, float v) { x.ladder[3] = v; });
            storeLanes(filters, f, count, b4[g], [](Filter& x, float v) { x.ladder[4] = v; });
        }
    }
};

// The two-pole state-variable filters of `Groups` vectors of lanes, each lane
// keeping the output of its own mode.
template <class V, int Groups> struct TwoPoleGroups {
    using M = typename V::mask_type;
    static constexpr int32_t W = static_cast<int32_t>(V::size());
    V freq[Groups], damp[Groups], low[Groups], band[Groups];
    M wantLow[Groups], wantBand[Groups], wantHigh[Groups], wantNotch[Groups];

    void load(synth::Filter* const* filters, int32_t count) {
        for (int g = 0; g < Groups; ++g) {
            const int32_t f = g * W;
            freq[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.freq; });
            damp[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.damp; });
            low[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.low; });
            band[g] = laneValues<V>(filters, f, count, 0.0f, [](Filter& x) { return x.band; });
            const V mode = laneValues<V>(filters, f, count, 0.0f,
                                         [](Filter& x) { return static_cast<float>(x.mode & 7); });
            wantLow[g] = mode == V(1.0f);
            wantBand[g] = mode == V(2.0f);
            wantHigh[g] = mode == V(3.0f);
            wantNotch[g] = mode == V(4.0f);
        }
    }

    [[gnu::always_inline]] void step(float* s) {
        const V guard(denormalGuard);
        for (int g = 0; g < Groups; ++g) {
            const V x = V(s + g * W, stdx::vector_aligned) + guard;
            V lo = low[g] + freq[g] * band[g] - guard;
            V high = x - damp[g] * band[g] - lo;
            V bd = band[g] + freq[g] * high;
            lo = lo + freq[g] * bd;
            high = x - damp[g] * bd - lo;
            bd = bd + freq[g] * high;
            low[g] = lo;
            band[g] = bd;
            V y = high + bd + lo;
            stdx::where(wantNotch[g], y) = high + lo;
            stdx::where(wantHigh[g], y) = high;
            stdx::where(wantBand[g], y) = bd;
            stdx::where(wantLow[g], y) = lo;
            y.copy_to(s + g * W, stdx::vector_aligned);
        }
    }

    void store(synth::Filter* const* filters, int32_t count) const {
        for (int g = 0; g < Groups; ++g) {
            const int32_t f = g * W;
            storeLanes(filters, f, count, low[g], [](Filter& x, float v) { x.low = v; });
            storeLanes(filters, f, count, band[g], [](Filter& x, float v) { x.band = v; });
        }
    }
};

// One family's lanes of a call: its gathered block and its state.
template <class V, template <class, int> class Groups, int G> struct FamilyLanes {
    LaneBlock<V, G> block;
    Groups<V, G> state;
    const synth::FilterLaneSet& set;
    int32_t n;

    FamilyLanes(const synth::FilterLaneSet& s, int32_t frames) : set(s), n(frames) {
        block.gather(set.in, set.count, n);
        state.load(set.filters, set.count);
    }
    [[gnu::always_inline]] void step(int32_t i) { state.step(block.samples + i * LaneBlock<V, G>::lanes); }
    void finish() {
        state.store(set.filters, set.count);
        block.scatter(set.out, set.count, n);
    }
};

// A family with no lanes in this call.
struct NoLanes {
    NoLanes(const synth::FilterLaneSet&, int32_t) {}
    void step(int32_t) {}
    void finish() {}
};

// The four-pole filters of `four` (G4 vectors) and the two-pole ones of `two`
// (G2 vectors) in one pass, sample by sample, so that the independent chains
// of both families overlap. Every input is read before any output is written.
template <class V, int G4, int G2>
void filterLanes(const synth::FilterLaneSet& four, const synth::FilterLaneSet& two, int32_t n) {
    std::conditional_t<G4 == 0, NoLanes, FamilyLanes<V, FourPoleGroups, (G4 > 0 ? G4 : 1)>> a(four, n);
    std::conditional_t<G2 == 0, NoLanes, FamilyLanes<V, TwoPoleGroups, (G2 > 0 ? G2 : 1)>> b(two, n);
    for (int32_t i = 0; i < n; ++i) {
        a.step(i);
        b.step(i);
    }
    a.finish();
    b.finish();
}

// filterLanes for every pair of group counts up to the maxima, indexed
// as FilterLaneKernels::filters.
template <class V> constexpr synth::FilterLaneKernels::MixedTable filterLaneTable() {
    synth::FilterLaneKernels::MixedTable table{};
    [&]<int... G>(std::integer_sequence<int, G...>) {
        constexpr int side = synth::maxTwoPoleGroups + 1;
        ((table[G] = G == 0 ? nullptr : filterLanes<V, G / side, G % side>), ...);
    }
    (std::make_integer_sequence<int, (synth::maxFourPoleGroups + 1) * (synth::maxTwoPoleGroups + 1)>{});
    return table;
}

// One sample of DcFilter's recursion in every lane: y = x - lastIn + r *
// lastOut, flushed towards zero by adding and taking away the guard.
template <class V> inline V dcStep(V x, V& lastIn, V& lastOut, V r, V guard) {
    V y = x - lastIn + r * lastOut;
    y = (y + guard) - guard;
    lastIn = x;
    lastOut = y;
    return y;
}

// DcFilter::processStereo of several channels at once: channel j's left and
// right sides take lanes 2j and 2j + 1.
//
// Channel j's interleaved frames into lanes 2j and 2j + 1 of a sample-major
// block of `lanes` floats per frame; lanes past the count read zeros.
// Frame pairs of two channels move as 64-bit halves of a 128-bit vector:
// two frames of channel a and of channel b become the rows of frames i and
// i + 1 (a's left and right, then b's) by unpacking, and back. Bit moves only.
typedef uint64_t PairOfFrames __attribute__((vector_size(16)));

template <int32_t lanes>
inline void gatherStereo(float* samples, const float* const* in, int32_t count, int32_t n) {
    int32_t j = 0;
    for (; j + 1 < count && j + 1 < lanes / 2; j += 2) {
        const float* a = in[j];
        const float* b = in[j + 1];
        float* s = samples + 2 * j;
        int32_t i = 0;
        for (; i + 2 <= n; i += 2) {
            PairOfFrames x, y;
            __builtin_memcpy(&x, a + 2 * i, sizeof x);
            __builtin_memcpy(&y, b + 2 * i, sizeof y);
            const PairOfFrames first = __builtin_shufflevector(x, y, 0, 2);
            const PairOfFrames second = __builtin_shufflevector(x, y, 1, 3);
            __builtin_memcpy(s + i * lanes, &first, sizeof first);
            __builtin_memcpy(s + (i + 1) * lanes, &second, sizeof second);
        }
        for (; i < n; ++i) {
            s[i * lanes] = a[2 * i];
            s[i * lanes + 1] = a[2 * i + 1];
            s[i * lanes + 2] = b[2 * i];
            s[i * lanes + 3] = b[2 * i + 1];
        }
    }
    for (; j < lanes / 2; ++j) {
        float* s = samples + 2 * j;
        if (j < count) {
            const float* x = in[j];
            for (int32_t i = 0; i < n; ++i) {
                s[i * lanes] = x[2 * i];
                s[i * lanes + 1] = x[2 * i + 1];
            }
        } else {
            for (int32_t i = 0; i < n; ++i) s[i * lanes] = s[i * lanes + 1] = 0.0f;
        }
    }
}

// The way back: lanes 2j and 2j + 1 of every frame into channel j's
// interleaved frames, for the first `count` channels.
template <int32_t lanes>
inline void scatterStereo(const float* samples, float* const* out, int32_t count, int32_t n) {
    int32_t j = 0;
    for (; j + 1 < count; j += 2) {
        float* a = out[j];
        float* b = out[j + 1];
        const float* s = samples + 2 * j;
        int32_t i = 0;
        for (; i + 2 <= n; i += 2) {
            PairOfFrames first, second;
            __builtin_memcpy(&first, s + i * lanes, sizeof first);
            __builtin_memcpy(&second, s + (i + 1) * lanes, sizeof second);
            const PairOfFrames x = __builtin_shufflevector(first, second, 0, 2);
            const PairOfFrames y = __builtin_shufflevector(first, second, 1, 3);
            __builtin_memcpy(a + 2 * i, &x, sizeof x);
            __builtin_memcpy(b + 2 * i, &y, sizeof y);
        }
        for (; i < n; ++i) {
            a[2 * i] = s[i * lanes];
            a[2 * i + 1] = s[i * lanes + 1];
            b[2 * i] = s[i * lanes + 2];
            b[2 * i + 1] = s[i * lanes + 3];
        }
    }
    for (; j < count; ++j) {
        float* y = out[j];
        const float* t = samples + 2 * j;
        for (int32_t i = 0; i < n; ++i) {
            y[2 * i] = t[i * lanes];
            y[2 * i + 1] = t[i * lanes + 1];
        }
    }
}

template <class V, int Groups>
void dcStereoLanes(synth::DcFilter* const* filters, const float* const* in, float* const* out, int32_t count,
                   int32_t n) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    constexpr int32_t lanes = W * Groups;
    alignas(64) float samples[dsp::maxBlockFrames * lanes];
    gatherStereo<lanes>(samples, in, count, n);
    // Lane l of the whole set belongs to channel l / 2, side l % 2.
    auto value = [&](int32_t first, auto get) {
        return V([&](auto l) {
            const int32_t lane = first + static_cast<int32_t>(l);
            return lane / 2 < count ? get(*filters[lane / 2], lane % 2) : 0.0f;
        });
    };
    V lastIn[Groups], lastOut[Groups], r[Groups];
    for (int g = 0; g < Groups; ++g) {
        lastIn[g] =
            value(g * W, [](DcFilter& d, int side) { return side == 0 ? d.lastInLeft : d.lastInRight; });
        lastOut[g] =
            value(g * W, [](DcFilter& d, int side) { return side == 0 ? d.lastOutLeft : d.lastOutRight; });
        r[g] = value(g * W, [](DcFilter& d, int) { return d.coefficient; });
    }
    const V guard(denormalGuard);
    float* s = samples;
    for (int32_t i = 0; i < n; ++i, s += lanes) {
        for (int g = 0; g < Groups; ++g) {
            const V x(s + g * W, stdx::vector_aligned);
            const V y = dcStep(x, lastIn[g], lastOut[g], r[g], guard);
            y.copy_to(s + g * W, stdx::vector_aligned);
        }
    }
    for (int g = 0; g < Groups; ++g) {
        for (int32_t l = 0; l < W; ++l) {
            const int32_t lane = g * W + l;
            if (lane / 2 >= count) break;
            DcFilter& d = *filters[lane / 2];
            (lane % 2 == 0 ? d.lastInLeft : d.lastInRight) = lastIn[g][l];
            (lane % 2 == 0 ? d.lastOutLeft : d.lastOutRight) = lastOut[g][l];
        }
    }
    scatterStereo<lanes>(samples, out, count, n);
}

// dcStereoLanes with as few vectors as the count needs (up to 4), so that a
// run of a few channels does not carry empty lanes through the block.
template <class V>
void dcStereoFewestLanes(synth::DcFilter* const* filters, const float* const* in, float* const* out,
                         int32_t count, int32_t n) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    if (2 * count <= W)
        dcStereoLanes<V, 1>(filters, in, out, count, n);
    else if (2 * count <= 2 * W)
        dcStereoLanes<V, 2>(filters, in, out, count, n);
    else
        dcStereoLanes<V, 4>(filters, in, out, count, n);
}

// DcFilter::processMono and then the amplitude ramp, lane by lane, over one
// gathered block.
template <class V, int Groups> void dcRampLanes(const DcRampJob* jobs, int32_t count, int32_t n) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    const float* in[Groups * W] = {};
    float* out[Groups * W];
    for (int32_t j = 0; j < count; ++j) {
        in[j] = jobs[j].buffer;
        out[j] = jobs[j].buffer;
    }
    LaneBlock<V, Groups> block;
    block.gather(in, count, n);
    auto value = [&](int32_t first, auto get) {
        return V([&](auto l) {
            const int32_t j = first + static_cast<int32_t>(l);
            return j < count ? get(jobs[j]) : 0.0f;
        });
    };
    V lastIn[Groups], lastOut[Groups], r[Groups], amp[Groups], step[Groups];
    for (int g = 0; g < Groups; ++g) {
        lastIn[g] = value(g * W, [](const DcRampJob& d) { return d.filter->lastInLeft; });
        lastOut[g] = value(g * W, [](const DcRampJob& d) { return d.filter->lastOutLeft; });
        r[g] = value(g * W, [](const DcRampJob& d) { return d.filter->coefficient; });
        amp[g] = value(g * W, [](const DcRampJob& d) { return *d.amp; });
        step[g] = value(g * W, [](const DcRampJob& d) { return d.step; });
    }
    const V guard(denormalGuard);
    float* s = block.samples;
    for (int32_t i = 0; i < n; ++i, s += Groups * W) {
        for (int g = 0; g < Groups; ++g) {
            const V x(s + g * W, stdx::vector_aligned);
            const V y = dcStep(x, lastIn[g], lastOut[g], r[g], guard);
            const V z = y * amp[g];
            amp[g] = amp[g] + step[g];
            z.copy_to(s + g * W, stdx::vector_aligned);
        }
    }
    for (int g = 0; g < Groups; ++g) {
        for (int32_t l = 0; l < W; ++l) {
            const int32_t j = g * W + l;
            if (j >= count) break;
            jobs[j].filter->lastInLeft = lastIn[g][l];
            jobs[j].filter->lastOutLeft = lastOut[g][l];
            *jobs[j].amp = amp[g][l];
        }
    }
    block.scatter(out, count, n);
}

// dcRampLanes with as few vectors as the count needs (up to 4).
template <class V> void dcRampFewestLanes(const DcRampJob* jobs, int32_t count, int32_t n) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    if (count <= W)
        dcRampLanes<V, 1>(jobs, count, n);
    else if (count <= 2 * W)
        dcRampLanes<V, 2>(jobs, count, n);
    else
        dcRampLanes<V, 4>(jobs, count, n);
}

// The level meter of several stereo buffers, lane by lane (two lanes per
// buffer, as in dcStereoLanes): in peak mode each side keeps the larger of
// its level and the sample's magnitude, then falls by 0.9999; in mean-square
// mode the squares are summed in frame order and divided by n.
template <class V, int Groups> void levelLanes(const LevelJob* jobs, int32_t count, int32_t n, int32_t mode) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    constexpr int32_t lanes = W * Groups;
    alignas(64) float samples[dsp::maxBlockFrames * lanes];
    const float* in[lanes / 2] = {};
    for (int32_t j = 0; j < count; ++j) in[j] = jobs[j].stereo;
    gatherStereo<lanes>(samples, in, count, n);
    V level[Groups];
    for (int g = 0; g < Groups; ++g) {
        level[g] = V([&](auto l) {
            const int32_t lane = g * W + static_cast<int32_t>(l);
            return mode == 0 && lane / 2 < count ? jobs[lane / 2].levels[lane % 2] : 0.0f;
        });
    }
    const float* s = samples;
    if (mode == 0) {
        const V fall(0.9999f);
        for (int32_t i = 0; i < n; ++i, s += lanes) {
            for (int g = 0; g < Groups; ++g) {
                const V x = stdx::abs(V(s + g * W, stdx::vector_aligned));
                stdx::where(x > level[g], level[g]) = x;
                level[g] *= fall;
            }
        }
    } else {
        for (int32_t i = 0; i < n; ++i, s += lanes) {
            for (int g = 0; g < Groups; ++g) {
                const V x(s + g * W, stdx::vector_aligned);
                level[g] += x * x;
            }
        }
        const V frames(static_cast<float>(n));
        for (int g = 0; g < Groups; ++g) level[g] = level[g] / frames;
    }
    for (int g = 0; g < Groups; ++g)
        for (int32_t l = 0; l < W && (g * W + l) / 2 < count; ++l)
            jobs[(g * W + l) / 2].levels[(g * W + l) % 2] = level[g][l];
}

// levelLanes with as few vectors as the count needs (up to 4).
template <class V> void levelFewestLanes(const LevelJob* jobs, int32_t count, int32_t n, int32_t mode) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    if (2 * count <= W)
        levelLanes<V, 1>(jobs, count, n, mode);
    else if (2 * count <= 2 * W)
        levelLanes<V, 2>(jobs, count, n, mode);
    else
        levelLanes<V, 4>(jobs, count, n, mode);
}

// BassBoost::process of several channels, lane by lane (two lanes per
// channel, as in dcStereoLanes); every job's unit is switched on.
template <class V, int Groups> void bassBoostLanes(const BassBoostJob* jobs, int32_t count, int32_t n) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    constexpr int32_t lanes = W * Groups;
    alignas(64) float samples[dsp::maxBlockFrames * lanes];
    const float* in[lanes / 2] = {};
    for (int32_t j = 0; j < count; ++j) in[j] = jobs[j].stereo;
    gatherStereo<lanes>(samples, in, count, n);
    auto value = [&](int32_t first, auto get) {
        return V([&](auto l) {
            const int32_t lane = first + static_cast<int32_t>(l);
            return lane / 2 < count ? get(*jobs[lane / 2].unit, lane % 2) : 0.0f;
        });
    };
    V a1[Groups], a2[Groups], b0[Groups], b1[Groups], b2[Groups], x1[Groups], x2[Groups], y1[Groups],
        y2[Groups];
    for (int g = 0; g < Groups; ++g) {
        a1[g] = value(g * W, [](BassBoost& u, int) { return u.a1; });
        a2[g] = value(g * W, [](BassBoost& u, int) { return u.a2; });
        b0[g] = value(g * W, [](BassBoost& u, int) { return u.b0; });
        b1[g] = value(g * W, [](BassBoost& u, int) { return u.b1; });
        b2[g] = value(g * W, [](BassBoost& u, int) { return u.b2; });
        x1[g] = value(g * W, [](BassBoost& u, int side) { return u.x1[side]; });
        x2[g] = value(g * W, [](BassBoost& u, int side) { return u.x2[side]; });
        y1[g] = value(g * W, [](BassBoost& u, int side) { return u.y1[side]; });
        y2[g] = value(g * W, [](BassBoost& u, int side) { return u.y2[side]; });
    }
    const V guard(denormalGuard);
    float* s = samples;
    for (int32_t i = 0; i < n; ++i, s += lanes) {
        for (int g = 0; g < Groups; ++g) {
            const V x = V(s + g * W, stdx::vector_aligned) + guard;
            const V y = x * b0[g] + ((x1[g] * b1[g] - y1[g] * a1[g]) + (x2[g] * b2[g] - y2[g] * a2[g]));
            x2[g] = x1[g];
            x1[g] = x;
            y2[g] = y1[g];
            y1[g] = y;
            y.copy_to(s + g * W, stdx::vector_aligned);
        }
    }
    for (int g = 0; g < Groups; ++g) {
        for (int32_t l = 0; l < W; ++l) {
            const int32_t lane = g * W + l;
            if (lane / 2 >= count) break;
            BassBoost& u = *jobs[lane / 2].unit;
            u.x1[lane % 2] = x1[g][l];
            u.x2[lane % 2] = x2[g][l];
            u.y1[lane % 2] = y1[g][l];
            u.y2[lane % 2] = y2[g][l];
        }
    }
    float* out[lanes / 2] = {};
    for (int32_t j = 0; j < count; ++j) out[j] = jobs[j].stereo;
    scatterStereo<lanes>(samples, out, count, n);
}

// bassBoostLanes with as few vectors as the count needs (up to 4).
template <class V> void bassBoostFewestLanes(const BassBoostJob* jobs, int32_t count, int32_t n) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    if (2 * count <= W)
        bassBoostLanes<V, 1>(jobs, count, n);
    else if (2 * count <= 2 * W)
        bassBoostLanes<V, 2>(jobs, count, n);
    else
        bassBoostLanes<V, 4>(jobs, count, n);
}
