// The lane kernels behind FilterLanes, written once over a vector type and
// compiled per instruction set (FilterLanes.cpp for SSE2, FilterLanesAvx2.cpp
// for AVX2). Each source includes this inside its own unnamed namespace, so the
// two compilations never share a symbol.
//
// Layout: the voices' (mono) inputs are interleaved into a scratch block
// (sample i of lane j at i * lanes + j), the kernel runs over it, and the
// outputs are spread back, tile by tile, a few samples at a time (the voice
// filters, the voices' DC filters and ramps). The channels' stereo kernels
// need no block: a channel's frame is one 64-bit piece, which moves between
// its buffer and its two lanes, alone or, W / 2 frames of W / 2 channels at
// a time, by a square transpose. `Groups` vectors advance side by side,
// which hides the latency of the filters' dependency chains.
#pragma once

#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/effects/BassBoost.h"
#include "synth/units/DcFilter.h"
#include "synth/units/Filter.h"
#include "synth/units/SimdPath.h"

#include <cstddef>
#include <experimental/simd>

namespace stdx = std::experimental;

// Four rows of four floats turned into four columns: out[k][m] = in[m][k].
// Bit moves only, in 128-bit vectors with either instruction set.
typedef float FourFloats __attribute__((vector_size(16)));
typedef float EightFloats __attribute__((vector_size(32)));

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

// The same for eight rows of eight, in 256-bit vectors: each vector takes a
// half row m in its low half and half row m + 4 in its high half, and the
// four-by-four transpose of transposeFour runs in both halves at once, so
// that column k comes out whole (rows 0-3 low, rows 4-7 high).
inline void transposeEight(const float* const* in, float* const* out) {
    auto row = [&](EightFloats& r, int m, int half) {
        FourFloats low, high;
        __builtin_memcpy(&low, in[m] + 4 * half, sizeof low);
        __builtin_memcpy(&high, in[m + 4] + 4 * half, sizeof high);
        r = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    };
    auto quarter = [&](int half) {
        EightFloats a, b, c, d;
        row(a, 0, half);
        row(b, 1, half);
        row(c, 2, half);
        row(d, 3, half);
        const EightFloats abLow = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
        const EightFloats cdLow = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
        const EightFloats abHigh = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
        const EightFloats cdHigh = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
        const EightFloats x0 = __builtin_shufflevector(abLow, cdLow, 0, 1, 8, 9, 4, 5, 12, 13);
        const EightFloats x1 = __builtin_shufflevector(abLow, cdLow, 2, 3, 10, 11, 6, 7, 14, 15);
        const EightFloats x2 = __builtin_shufflevector(abHigh, cdHigh, 0, 1, 8, 9, 4, 5, 12, 13);
        const EightFloats x3 = __builtin_shufflevector(abHigh, cdHigh, 2, 3, 10, 11, 6, 7, 14, 15);
        __builtin_memcpy(out[4 * half], &x0, sizeof x0);
        __builtin_memcpy(out[4 * half + 1], &x1, sizeof x1);
        __builtin_memcpy(out[4 * half + 2], &x2, sizeof x2);
        __builtin_memcpy(out[4 * half + 3], &x3, sizeof x3);
    };
    quarter(0);
    quarter(1);
}

// W rows of W floats into W columns, W the vector width.
template <int32_t W> inline void transposeSquare(const float* const* in, float* const* out) {
    static_assert(W == 4 || W == 8, "four or eight lanes");
    if constexpr (W == 4)
        transposeFour(in, out);
    else
        transposeEight(in, out);
}

// What the lanes past the count read.
alignas(64) inline constexpr float silentLane[dsp::maxBlockFrames] = {};

// The moves of a tile of W samples of `lanes` lanes (a multiple of W),
// sample-major (sample t of lane j at t * lanes + j), from and to the lanes'
// own buffers, W lanes by W samples at a time. A call's kernel runs tile by
// tile, so the samples stay in the first-level cache between the moves and
// the filter steps. The moves are the same code for every number of lanes,
// so they are compiled once per vector width, not into every kernel.
template <int32_t W>
[[gnu::noinline]] void gatherTile(float* tile, const float* const* in, int32_t lanes, int32_t i) {
    for (int32_t j = 0; j < lanes; j += W) {
        const float* rows[W];
        float* columns[W];
        for (int32_t m = 0; m < W; ++m) {
            rows[m] = in[j + m] + i;
            columns[m] = tile + m * lanes + j;
        }
        transposeSquare<W>(rows, columns);
    }
}

template <int32_t W>
[[gnu::noinline]] void scatterTile(const float* tile, float* const* out, int32_t lanes, int32_t i) {
    for (int32_t j = 0; j < lanes; j += W) {
        const float* rows[W];
        float* columns[W];
        for (int32_t m = 0; m < W; ++m) {
            rows[m] = tile + m * lanes + j;
            columns[m] = out[j + m] + i;
        }
        transposeSquare<W>(rows, columns);
    }
}

// The last r < W samples from i on, one by one.
[[gnu::noinline]] inline void gatherTilePart(float* tile, const float* const* in, int32_t lanes, int32_t i,
                                             int32_t r) {
    for (int32_t t = 0; t < r; ++t)
        for (int32_t j = 0; j < lanes; ++j) tile[t * lanes + j] = in[j][i + t];
}

[[gnu::noinline]] inline void scatterTilePart(const float* tile, float* const* out, int32_t lanes, int32_t i,
                                              int32_t r) {
    for (int32_t j = 0; j < lanes; ++j)
        for (int32_t t = 0; t < r; ++t) out[j][i + t] = tile[t * lanes + j];
}

// A filter's fields as the consecutive 32-bit words they are laid out in,
// and every word of W filters turned into one column per word (word w of
// lane l at words[w][l]), by W-square transposes of overlapping windows.
// Only the words up to the last ladder state: the lanes read nothing after
// them (the stride, the rate and the remembered set-ups).
inline constexpr int32_t filterWordCount = static_cast<int32_t>(offsetof(synth::Filter, stride) / 4);
static_assert(offsetof(synth::Filter, stride) ==
              offsetof(synth::Filter, ladder) + sizeof(synth::Filter::ladder));

template <int32_t W> struct FilterWords {
    alignas(64) float words[filterWordCount][W];

    explicit FilterWords(const synth::Filter* const* filters) { read(filters); }

    [[gnu::noinline]] void read(const synth::Filter* const* filters) {
        static_assert(filterWordCount >= W);
        for (int32_t first = 0; first < filterWordCount; first += W) {
            const int32_t at = first + W <= filterWordCount ? first : filterWordCount - W;
            const float* rows[W];
            float* columns[W];
            for (int32_t l = 0; l < W; ++l) rows[l] = reinterpret_cast<const float*>(filters[l]) + at;
            for (int32_t w = 0; w < W; ++w) columns[w] = words[at + w];
            transposeSquare<W>(rows, columns);
        }
    }
    // Each lane's mode, modulo 8, as a float.
    void modes(float* out) const {
        for (int32_t l = 0; l < W; ++l) {
            int32_t m;
            __builtin_memcpy(&m, &words[0][l], sizeof m);
            out[l] = static_cast<float>(m & 7);
        }
    }
    // The one mode of the first `real` lanes, given as modes() gives them,
    // or 0 where they differ (with no real lane, the idle lanes' 0).
    static int32_t onlyMode(const float* modes, int32_t real) {
        for (int32_t l = 1; l < W && l < real; ++l)
            if (modes[l] != modes[0]) return 0;
        return static_cast<int32_t>(modes[0]);
    }
};

// The way back for `count` words from `first` on, of the first `used` lanes:
// word first + w of filter l from columns[w][l].
template <int32_t W>
[[gnu::noinline]] void writeFilterWords(synth::Filter* const* filters, int32_t used,
                                        const float (*columns)[W], int32_t first, int32_t count) {
    for (int32_t l = 0; l < used; ++l)
        for (int32_t w = 0; w < count; ++w)
            __builtin_memcpy(reinterpret_cast<float*>(filters[l]) + first + w, &columns[w][l], sizeof(float));
}

// The way back for group g of a call's `count` lanes: values[w] into word
// first + w of each of the group's filters that is in use.
template <class V, int32_t Words>
void storeGroupWords(synth::Filter* const* filters, int32_t count, int g, int32_t first,
                     const V (&values)[Words]) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    const int32_t used = count - g * W < W ? count - g * W : W;
    alignas(64) float columns[Words][W];
    for (int32_t w = 0; w < Words; ++w) values[w].copy_to(columns[w], stdx::vector_aligned);
    writeFilterWords<W>(filters + g * W, used, columns, first, Words);
}

// The word of each field the lanes read: the fields are consecutive
// 32-bit words, mode first.
namespace filterWord {
inline constexpr int32_t mode = 0, freq = 1, damp = 2, ladderK = 3, ladderP = 4, ladderFb = 5, low = 6,
                         band = 7, ladder = 8;
static_assert(offsetof(synth::Filter, mode) == 4 * mode && offsetof(synth::Filter, freq) == 4 * freq &&
              offsetof(synth::Filter, damp) == 4 * damp && offsetof(synth::Filter, ladderK) == 4 * ladderK &&
              offsetof(synth::Filter, ladderP) == 4 * ladderP &&
              offsetof(synth::Filter, ladderFb) == 4 * ladderFb && offsetof(synth::Filter, low) == 4 * low &&
              offsetof(synth::Filter, band) == 4 * band && offsetof(synth::Filter, ladder) == 4 * ladder);
} // namespace filterWord

// The four-pole ladders of `Groups` vectors of lanes: the state is read from
// the filters, advanced a sample at a time over a sample-major row of lanes,
// and written back.
template <class V, int Groups> struct FourPoleGroups {
    using M = typename V::mask_type;
    static constexpr int32_t W = static_cast<int32_t>(V::size());
    V k[Groups], p[Groups], fb[Groups], b0[Groups], b1[Groups], b2[Groups], b3[Groups], b4[Groups];
    M highPass[Groups];
    // The one mode (6 low-pass, 7 high-pass) of all of a group's real lanes,
    // or 0 where they differ: most groups hold one, and take its output
    // without the blend.
    int32_t only[Groups];

    // filters: W * Groups of them, those from `count` on idle ones.
    void load(const synth::Filter* const* filters, int32_t count) {
        using namespace filterWord;
        for (int g = 0; g < Groups; ++g) {
            const FilterWords<W> lane(filters + g * W);
            k[g] = V(lane.words[ladderK], stdx::vector_aligned);
            p[g] = V(lane.words[ladderP], stdx::vector_aligned);
            fb[g] = V(lane.words[ladderFb], stdx::vector_aligned);
            b0[g] = V(lane.words[ladder], stdx::vector_aligned);
            b1[g] = V(lane.words[ladder + 1], stdx::vector_aligned);
            b2[g] = V(lane.words[ladder + 2], stdx::vector_aligned);
            b3[g] = V(lane.words[ladder + 3], stdx::vector_aligned);
            b4[g] = V(lane.words[ladder + 4], stdx::vector_aligned);
            alignas(64) float mode[W];
            lane.modes(mode);
            highPass[g] = V(mode, stdx::vector_aligned) == V(7.0f);
            only[g] = FilterWords<W>::onlyMode(mode, count - g * W);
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
            if (only[g] == 7)
                y = x[g] - b4[g];
            else if (only[g] != 6)
                stdx::where(highPass[g], y) = x[g] - b4[g];
            y.copy_to(s + g * W, stdx::vector_aligned);
        }
    }

    void store(synth::Filter* const* filters, int32_t count) const {
        for (int g = 0; g < Groups && g * W < count; ++g)
            storeGroupWords<V, 5>(filters, count, g, filterWord::ladder, {b0[g], b1[g], b2[g], b3[g], b4[g]});
    }
};

// The two-pole state-variable filters of `Groups` vectors of lanes, each lane
// keeping the output of its own mode.
template <class V, int Groups> struct TwoPoleGroups {
    using M = typename V::mask_type;
    static constexpr int32_t W = static_cast<int32_t>(V::size());
    V freq[Groups], damp[Groups], low[Groups], band[Groups];
    M wantLow[Groups], wantBand[Groups], wantHigh[Groups], wantNotch[Groups];
    // The one output mode (1 to 5) of all of a group's real lanes, or 0
    // where they differ: most groups hold one mode, and take its output
    // without the blends.
    int32_t only[Groups];

    // filters: W * Groups of them, those from `count` on idle ones.
    void load(const synth::Filter* const* filters, int32_t count) {
        for (int g = 0; g < Groups; ++g) {
            const FilterWords<W> lane(filters + g * W);
            freq[g] = V(lane.words[filterWord::freq], stdx::vector_aligned);
            damp[g] = V(lane.words[filterWord::damp], stdx::vector_aligned);
            low[g] = V(lane.words[filterWord::low], stdx::vector_aligned);
            band[g] = V(lane.words[filterWord::band], stdx::vector_aligned);
            alignas(64) float modes[W];
            lane.modes(modes);
            const V mode(modes, stdx::vector_aligned);
            wantLow[g] = mode == V(1.0f);
            wantBand[g] = mode == V(2.0f);
            wantHigh[g] = mode == V(3.0f);
            wantNotch[g] = mode == V(4.0f);
            only[g] = FilterWords<W>::onlyMode(modes, count - g * W);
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
            V y;
            switch (only[g]) {
            case 1:
                y = lo;
                break;
            case 2:
                y = bd;
                break;
            case 3:
                y = high;
                break;
            case 4:
                y = high + lo;
                break;
            case 5:
                y = high + bd + lo;
                break;
            default:
                y = high + bd + lo;
                stdx::where(wantNotch[g], y) = high + lo;
                stdx::where(wantHigh[g], y) = high;
                stdx::where(wantBand[g], y) = bd;
                stdx::where(wantLow[g], y) = lo;
            }
            y.copy_to(s + g * W, stdx::vector_aligned);
        }
    }

    void store(synth::Filter* const* filters, int32_t count) const {
        for (int g = 0; g < Groups && g * W < count; ++g)
            storeGroupWords<V, 2>(filters, count, g, filterWord::low, {low[g], band[g]});
    }
};

// What the lanes past a call's count filter: a filter at rest, read only.
inline const synth::Filter idleFilter{};

// A call's lanes of one family, `lanes` of them: the set's filters, inputs
// and outputs, and past its count an idle filter that reads silence and
// writes to a scratch row.
[[gnu::noinline]] inline void padLanes(const synth::FilterLaneSet& set, int32_t lanes,
                                       const synth::Filter** filters, const float** in, float** out,
                                       float* unused) {
    for (int32_t j = 0; j < lanes; ++j) {
        const bool real = j < set.count;
        filters[j] = real ? set.filters[j] : &idleFilter;
        in[j] = real ? set.in[j] : silentLane;
        out[j] = real ? set.out[j] : unused;
    }
}

// One family's lanes of a call: their buffers, their state and the tile
// they run over.
template <class V, template <class, int> class Groups, int G> struct FamilyLanes {
    static constexpr int32_t W = static_cast<int32_t>(V::size());
    static constexpr int32_t lanes = W * G;
    const synth::FilterLaneSet& set;
    const float* in[lanes];
    float* out[lanes];
    alignas(64) float tile[W * lanes];
    Groups<V, G> state;
    alignas(64) float unused[dsp::maxBlockFrames];

    explicit FamilyLanes(const synth::FilterLaneSet& s) : set(s) {
        const synth::Filter* filters[lanes];
        padLanes(set, lanes, filters, in, out, unused);
        state.load(filters, set.count);
    }
    void gather(int32_t i, int32_t r) {
        if (r == W)
            gatherTile<W>(tile, in, lanes, i);
        else
            gatherTilePart(tile, in, lanes, i, r);
    }
    void scatter(int32_t i, int32_t r) {
        if (r == W)
            scatterTile<W>(tile, out, lanes, i);
        else
            scatterTilePart(tile, out, lanes, i, r);
    }
    [[gnu::always_inline]] void step(int32_t t) { state.step(tile + t * lanes); }
    void finish() { state.store(set.filters, set.count); }
};

// A family with no lanes in this call.
struct NoLanes {
    explicit NoLanes(const synth::FilterLaneSet&) {}
    void gather(int32_t, int32_t) {}
    void scatter(int32_t, int32_t) {}
    void step(int32_t) {}
    void finish() {}
};

// The four-pole filters of `four` (G4 vectors) and the two-pole ones of `two`
// (G2 vectors) in one pass, tile by tile and in a tile sample by sample, so
// that the independent chains of both families overlap. Every input of a
// tile is read before any output of it is written.
template <class V, int G4, int G2>
void filterLanes(const synth::FilterLaneSet& four, const synth::FilterLaneSet& two, int32_t n) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    constexpr int32_t W = static_cast<int32_t>(V::size());
    std::conditional_t<G4 == 0, NoLanes, FamilyLanes<V, FourPoleGroups, (G4 > 0 ? G4 : 1)>> a(four);
    std::conditional_t<G2 == 0, NoLanes, FamilyLanes<V, TwoPoleGroups, (G2 > 0 ? G2 : 1)>> b(two);
    for (int32_t i = 0; i < n; i += W) {
        // The samples past the last whole tile move one by one.
        const int32_t r = n - i < W ? n - i : W;
        a.gather(i, r);
        b.gather(i, r);
#pragma GCC unroll 1
        for (int32_t t = 0; t < r; ++t) {
            a.step(t);
            b.step(t);
        }
        a.scatter(i, r);
        b.scatter(i, r);
    }
    a.finish();
    b.finish();
}

// The table entry for G4 and G2 vectors: a kernel where the pair is one a
// call may take (FilterLaneKernels::paired), none otherwise.
template <class V, int G4, int G2> constexpr synth::FilterLaneKernels::Mixed filterLaneEntry() {
    if constexpr (synth::FilterLaneKernels::paired(G4, G2))
        return filterLanes<V, G4, G2>;
    else
        return nullptr;
}

// filterLanes for every pair a call may take, indexed as
// FilterLaneKernels::filters.
template <class V> constexpr synth::FilterLaneKernels::MixedTable filterLaneTable() {
    synth::FilterLaneKernels::MixedTable table{};
    [&]<int... G>(std::integer_sequence<int, G...>) {
        constexpr int side = synth::maxLaneVectors + 1;
        ((table[G] = filterLaneEntry<V, G / side, G % side>()), ...);
    }
    (std::make_integer_sequence<int, (synth::maxLaneVectors + 1) * (synth::maxLaneVectors + 1)>{});
    return table;
}

// The frames of W / 2 channels' interleaved stereo buffers as one vector,
// straight from and into the buffers: channel k's frame takes lanes 2k and
// 2k + 1, moved as one 64-bit piece. Bit moves only.
template <int32_t W> struct StereoFrameVectors {
    typedef float F __attribute__((vector_size(4 * W)));
    typedef uint64_t P __attribute__((vector_size(4 * W))); // W / 2 frames
    typedef int32_t M __attribute__((vector_size(4 * W)));
    typedef double D __attribute__((vector_size(4 * W))); // W / 2 frames, for shuffles
};

// W / 2 frames of W / 2 channels, turned from rows (a channel's consecutive
// frames, as they lie in its buffer) into columns (one frame of every
// channel, as loadFrames gives it), or back: a square transpose of 64-bit
// pieces, its own inverse. Bit moves only.
template <int32_t W> inline void transposeFrames(typename StereoFrameVectors<W>::D* v) {
    using D = typename StereoFrameVectors<W>::D;
    if constexpr (W == 4) {
        const D a = __builtin_shufflevector(v[0], v[1], 0, 2);
        const D b = __builtin_shufflevector(v[0], v[1], 1, 3);
        v[0] = a;
        v[1] = b;
    } else {
        static_assert(W == 8, "four or eight lanes");
        const D t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
        const D t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
        const D t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
        const D t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
        v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        v[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        v[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
}

template <int32_t W>
inline typename StereoFrameVectors<W>::F loadFrames(const float* const* from, int32_t i) {
    typename StereoFrameVectors<W>::P frames;
    for (int32_t k = 0; k < W / 2; ++k) {
        uint64_t frame;
        __builtin_memcpy(&frame, from[k] + 2 * i, sizeof frame);
        frames[k] = frame;
    }
    return (typename StereoFrameVectors<W>::F)frames;
}

template <int32_t W>
inline void storeFrames(float* const* to, int32_t i, typename StereoFrameVectors<W>::F v) {
    const typename StereoFrameVectors<W>::P frames = (typename StereoFrameVectors<W>::P)v;
    for (int32_t k = 0; k < W / 2; ++k) {
        const uint64_t frame = frames[k];
        __builtin_memcpy(to[k] + 2 * i, &frame, sizeof frame);
    }
}

// The buffers of `slots` channel places, `count` of them used: the places
// past the count read silence and write into a scratch block.
template <int32_t slots> struct StereoFramePlaces {
    const float* from[slots];
    float* to[slots];
    float scratch[2 * dsp::maxBlockFrames];

    // out may be null where nothing is written.
    StereoFramePlaces(const float* const* in, float* const* out, int32_t count) {
        static const float silence[2 * dsp::maxBlockFrames] = {};
        for (int32_t k = 0; k < slots; ++k) {
            from[k] = k < count ? in[k] : silence;
            to[k] = k < count && out != nullptr ? out[k] : scratch;
        }
    }
};

// DcFilter::processStereo of up to Groups * W / 2 channels at once, with no
// gathered block: W / 2 frames of a vector's channels come in as rows and
// turn into frame vectors by one square transpose (half the shuffles of
// placing each frame into its lanes alone), take their steps, and go back
// the same way; the frames past the last whole tile go one by one. The
// groups' chains are independent, so the processor overlaps them.
template <class V, int Groups>
void dcStereoLanes(synth::DcFilter* const* filters, const float* const* in, float* const* out, int32_t count,
                   int32_t n) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    constexpr int32_t perVector = W / 2;
    using F = typename StereoFrameVectors<W>::F;
    StereoFramePlaces<perVector * Groups> places(in, out, count);
    F lastIn[Groups] = {}, lastOut[Groups] = {}, r[Groups] = {};
    for (int32_t j = 0; j < count; ++j) {
        const DcFilter& d = *filters[j];
        const int32_t g = j / perVector, l = 2 * (j % perVector);
        lastIn[g][l] = d.lastInLeft;
        lastIn[g][l + 1] = d.lastInRight;
        lastOut[g][l] = d.lastOutLeft;
        lastOut[g][l + 1] = d.lastOutRight;
        r[g][l] = r[g][l + 1] = d.coefficient;
    }
    using D = typename StereoFrameVectors<W>::D;
    const int32_t whole = n / perVector * perVector;
    for (int32_t i = 0; i < whole; i += perVector) {
        for (int g = 0; g < Groups; ++g) {
            D v[perVector];
#pragma GCC unroll 4
            for (int32_t k = 0; k < perVector; ++k)
                __builtin_memcpy(&v[k], places.from[g * perVector + k] + 2 * i, sizeof v[k]);
            transposeFrames<W>(v);
#pragma GCC unroll 4
            for (int32_t t = 0; t < perVector; ++t)
                v[t] = (D)synth::dcFilterStep((F)v[t], lastIn[g], lastOut[g], r[g]);
            transposeFrames<W>(v);
#pragma GCC unroll 4
            for (int32_t k = 0; k < perVector; ++k)
                __builtin_memcpy(places.to[g * perVector + k] + 2 * i, &v[k], sizeof v[k]);
        }
    }
    for (int32_t i = whole; i < n; ++i) {
        for (int g = 0; g < Groups; ++g) {
            const F x = loadFrames<W>(places.from + g * perVector, i);
            storeFrames<W>(places.to + g * perVector, i, synth::dcFilterStep(x, lastIn[g], lastOut[g], r[g]));
        }
    }
    for (int32_t j = 0; j < count; ++j) {
        DcFilter& d = *filters[j];
        const int32_t g = j / perVector, l = 2 * (j % perVector);
        d.lastInLeft = lastIn[g][l];
        d.lastInRight = lastIn[g][l + 1];
        d.lastOutLeft = lastOut[g][l];
        d.lastOutRight = lastOut[g][l + 1];
    }
}

// dcStereoLanes with as few vectors as the count needs (up to 4), so that a
// run of a few channels does not carry empty lanes through the block.
template <class V>
void dcStereoFewestLanes(synth::DcFilter* const* filters, const float* const* in, float* const* out,
                         int32_t count, int32_t n) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    constexpr int32_t W = static_cast<int32_t>(V::size());
    if (2 * count <= W)
        dcStereoLanes<V, 1>(filters, in, out, count, n);
    else if (2 * count <= 2 * W)
        dcStereoLanes<V, 2>(filters, in, out, count, n);
    else if (2 * count <= 3 * W)
        dcStereoLanes<V, 3>(filters, in, out, count, n);
    else
        dcStereoLanes<V, 4>(filters, in, out, count, n);
}

// The voices' DC filter and ramp state, lane by lane.
struct DcRampState {
    alignas(64) float lastIn[synth::filterLaneCapacity], lastOut[synth::filterLaneCapacity],
        r[synth::filterLaneCapacity], amp[synth::filterLaneCapacity], step[synth::filterLaneCapacity];
};

// Samples 0..steps - 1 of K vectors of a tile's lanes from lane j on, the
// vectors side by side, so that K chains of steps advance together.
template <class V, int K, class Steps>
[[gnu::always_inline]] inline void dcRampSteps(float* tile, int32_t lanes, int32_t j, Steps steps,
                                               DcRampState& d) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    V li[K], lo[K], a[K];
    for (int k = 0; k < K; ++k) {
        li[k] = V(d.lastIn + j + k * W, stdx::vector_aligned);
        lo[k] = V(d.lastOut + j + k * W, stdx::vector_aligned);
        a[k] = V(d.amp + j + k * W, stdx::vector_aligned);
    }
    float* s = tile + j;
    for (int32_t t = 0; t < steps; ++t, s += lanes) {
        for (int k = 0; k < K; ++k) {
            const V r(d.r + j + k * W, stdx::vector_aligned);
            const V y = synth::dcFilterStep(V(s + k * W, stdx::vector_aligned), li[k], lo[k], r);
            (y * a[k]).copy_to(s + k * W, stdx::vector_aligned);
            a[k] = a[k] + V(d.step + j + k * W, stdx::vector_aligned);
        }
    }
    for (int k = 0; k < K; ++k) {
        li[k].copy_to(d.lastIn + j + k * W, stdx::vector_aligned);
        lo[k].copy_to(d.lastOut + j + k * W, stdx::vector_aligned);
        a[k].copy_to(d.amp + j + k * W, stdx::vector_aligned);
    }
}

// DcFilter::processMono and then the amplitude ramp of up to
// filterLaneCapacity voices in one call, tile by tile: W samples of every
// lane are gathered, up to four vectors of lanes at a time take their W steps
// side by side with their state in registers, and the tile goes back. One
// call for all voices keeps enough independent chains in flight, however the
// voices fall into vectors; lanes past the count read silence and write a
// scratch row.
template <class V> void dcRampLanes(const DcRampJob* jobs, int32_t count, int32_t n) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    constexpr int32_t W = static_cast<int32_t>(V::size());
    constexpr int32_t capacity = synth::filterLaneCapacity;
    const int32_t lanes = (count + W - 1) / W * W;
    alignas(64) float unused[dsp::maxBlockFrames];
    DcRampState d;
    const float* in[capacity];
    float* out[capacity];
    for (int32_t j = 0; j < lanes; ++j) {
        const bool real = j < count;
        in[j] = real ? jobs[j].buffer : silentLane;
        out[j] = real ? jobs[j].buffer : unused;
        d.lastIn[j] = real ? jobs[j].filter->lastInLeft : 0.0f;
        d.lastOut[j] = real ? jobs[j].filter->lastOutLeft : 0.0f;
        d.r[j] = real ? jobs[j].filter->coefficient : 0.0f;
        d.amp[j] = real ? *jobs[j].amp : 0.0f;
        d.step[j] = real ? jobs[j].step : 0.0f;
    }
    alignas(64) float tile[W * capacity];
    // Samples 0..steps - 1 of the tile, up to four vectors side by side.
    auto run = [&](auto steps) {
        for (int32_t j = 0; j < lanes; j += 4 * W) {
            switch ((lanes - j) / W) {
            case 1:
                dcRampSteps<V, 1>(tile, lanes, j, steps, d);
                break;
            case 2:
                dcRampSteps<V, 2>(tile, lanes, j, steps, d);
                break;
            case 3:
                dcRampSteps<V, 3>(tile, lanes, j, steps, d);
                break;
            default:
                dcRampSteps<V, 4>(tile, lanes, j, steps, d);
            }
        }
    };
    const int32_t whole = n / W * W;
    for (int32_t i = 0; i < whole; i += W) {
        gatherTile<W>(tile, in, lanes, i);
        run(std::integral_constant<int32_t, W>{});
        scatterTile<W>(tile, out, lanes, i);
    }
    if (whole < n) {
        gatherTilePart(tile, in, lanes, whole, n - whole);
        run(n - whole);
        scatterTilePart(tile, out, lanes, whole, n - whole);
    }
    for (int32_t j = 0; j < count; ++j) {
        jobs[j].filter->lastInLeft = d.lastIn[j];
        jobs[j].filter->lastOutLeft = d.lastOut[j];
        *jobs[j].amp = d.amp[j];
    }
}

// The level meter of several stereo buffers, lane by lane (two lanes per
// buffer, as in dcStereoLanes): in peak mode each side keeps the larger of
// its level and the sample's magnitude, then falls by 0.9999; in mean-square
// mode the squares are summed in frame order and divided by n.
template <class V, int Groups> void levelLanes(const LevelJob* jobs, int32_t count, int32_t n, int32_t mode) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    constexpr int32_t perVector = W / 2;
    using F = typename StereoFrameVectors<W>::F;
    using M = typename StereoFrameVectors<W>::M;
    const float* in[perVector * Groups];
    for (int32_t j = 0; j < count; ++j) in[j] = jobs[j].stereo;
    StereoFramePlaces<perVector * Groups> places(in, nullptr, count);
    F level[Groups] = {};
    if (mode == 0) {
        for (int32_t j = 0; j < count; ++j) {
            level[j / perVector][2 * (j % perVector)] = jobs[j].levels[0];
            level[j / perVector][2 * (j % perVector) + 1] = jobs[j].levels[1];
        }
        const F fall = F{} + 0.9999f;
        for (int32_t i = 0; i < n; ++i) {
            for (int g = 0; g < Groups; ++g) {
                const F x = (F)((M)loadFrames<W>(places.from + g * perVector, i) & 0x7FFFFFFF); // |sample|
                level[g] = x > level[g] ? x : level[g];
                level[g] *= fall;
            }
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            for (int g = 0; g < Groups; ++g) {
                const F x = loadFrames<W>(places.from + g * perVector, i);
                level[g] += x * x;
            }
        }
        for (int g = 0; g < Groups; ++g) level[g] = level[g] / static_cast<float>(n);
    }
    for (int32_t j = 0; j < count; ++j) {
        jobs[j].levels[0] = level[j / perVector][2 * (j % perVector)];
        jobs[j].levels[1] = level[j / perVector][2 * (j % perVector) + 1];
    }
}

// levelLanes with as few vectors as the count needs (up to 4).
template <class V> void levelFewestLanes(const LevelJob* jobs, int32_t count, int32_t n, int32_t mode) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    constexpr int32_t W = static_cast<int32_t>(V::size());
    if (2 * count <= W)
        levelLanes<V, 1>(jobs, count, n, mode);
    else if (2 * count <= 2 * W)
        levelLanes<V, 2>(jobs, count, n, mode);
    else if (2 * count <= 3 * W)
        levelLanes<V, 3>(jobs, count, n, mode);
    else
        levelLanes<V, 4>(jobs, count, n, mode);
}

// BassBoost::process of several channels, lane by lane (two lanes per
// channel, as in dcStereoLanes); every job's unit is switched on.
template <class V, int Groups> void bassBoostLanes(const BassBoostJob* jobs, int32_t count, int32_t n) {
    constexpr int32_t W = static_cast<int32_t>(V::size());
    constexpr int32_t perVector = W / 2;
    using F = typename StereoFrameVectors<W>::F;
    float* buffers[perVector * Groups];
    for (int32_t j = 0; j < count; ++j) buffers[j] = jobs[j].stereo;
    StereoFramePlaces<perVector * Groups> places(buffers, buffers, count);
    F a1[Groups] = {}, a2[Groups] = {}, b0[Groups] = {}, b1[Groups] = {}, b2[Groups] = {}, x1[Groups] = {},
      x2[Groups] = {}, y1[Groups] = {}, y2[Groups] = {};
    for (int32_t j = 0; j < count; ++j) {
        const BassBoost& u = *jobs[j].unit;
        const int32_t g = j / perVector;
        for (int32_t side = 0; side < 2; ++side) {
            const int32_t l = 2 * (j % perVector) + side;
            a1[g][l] = u.a1;
            a2[g][l] = u.a2;
            b0[g][l] = u.b0;
            b1[g][l] = u.b1;
            b2[g][l] = u.b2;
            x1[g][l] = u.x1[side];
            x2[g][l] = u.x2[side];
            y1[g][l] = u.y1[side];
            y2[g][l] = u.y2[side];
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int g = 0; g < Groups; ++g) {
            const F x = loadFrames<W>(places.from + g * perVector, i) + denormalGuard;
            const F y = x * b0[g] + ((x1[g] * b1[g] - y1[g] * a1[g]) + (x2[g] * b2[g] - y2[g] * a2[g]));
            x2[g] = x1[g];
            x1[g] = x;
            y2[g] = y1[g];
            y1[g] = y;
            storeFrames<W>(places.to + g * perVector, i, y);
        }
    }
    for (int32_t j = 0; j < count; ++j) {
        BassBoost& u = *jobs[j].unit;
        const int32_t g = j / perVector;
        for (int32_t side = 0; side < 2; ++side) {
            const int32_t l = 2 * (j % perVector) + side;
            u.x1[side] = x1[g][l];
            u.x2[side] = x2[g][l];
            u.y1[side] = y1[g][l];
            u.y2[side] = y2[g][l];
        }
    }
}

// bassBoostLanes with as few vectors as the count needs (up to 4).
template <class V> void bassBoostFewestLanes(const BassBoostJob* jobs, int32_t count, int32_t n) {
    const synth::UpperHalvesClearedOnExit clearOnExit;
    constexpr int32_t W = static_cast<int32_t>(V::size());
    if (2 * count <= W)
        bassBoostLanes<V, 1>(jobs, count, n);
    else if (2 * count <= 2 * W)
        bassBoostLanes<V, 2>(jobs, count, n);
    else if (2 * count <= 3 * W)
        bassBoostLanes<V, 3>(jobs, count, n);
    else
        bassBoostLanes<V, 4>(jobs, count, n);
}
