// Samples per second of the per-sample work of the sound units, one case per
// mode, on blocks of the engine's length at 44,100 Hz.
#include "bench/BenchPath.h"
#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/units/Distortion.h"
#include "synth/units/Filter.h"
#include "synth/units/FilterLanes.h"
#include "synth/units/Oscillator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

constexpr int32_t block = 128;

std::vector<float> testSignal(int32_t count) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) v[i] = 0.6f * std::sin(0.05f * i) + 0.3f * std::sin(0.37f * i);
    return v;
}

void oscillatorRender(benchmark::State& state) {
    dsp::FpModeGuard guard;
    synth::Oscillator o{};
    o.setRate(RateConstants::forRate(44100));
    o.reset(0);
    o.setNote(57.0f);
    const float p[6] = {static_cast<float>(state.range(0)), 0, 64, 70, 50, 100};
    o.setParams(p);
    const std::vector<float> bus = testSignal(2 * block);
    std::vector<float> buffer = testSignal(block);
    for (auto _ : state) {
        o.render(buffer.data(), block, bus.data(), bus.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(oscillatorRender)->DenseRange(0, 7)->ArgName("mode");

void filterProcess(benchmark::State& state) {
    dsp::FpModeGuard guard;
    synth::Filter f{};
    f.setRate(RateConstants::forRate(44100));
    f.reset();
    const float p[3] = {static_cast<float>(state.range(0)), 80, 60};
    f.setParams(p);
    const std::vector<float> in = testSignal(block);
    std::vector<float> out(block);
    for (auto _ : state) {
        f.process(in.data(), out.data(), block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
// Bypass (copy), two-pole low-pass, two-pole high + band + low, four-pole low-pass.
BENCHMARK(filterProcess)->Arg(0)->Arg(1)->Arg(5)->Arg(6)->ArgName("mode");

void distortionMono(benchmark::State& state) {
    dsp::FpModeGuard guard;
    synth::Distortion d{};
    d.setRate(RateConstants::forRate(44100));
    d.reset();
    const float p[4] = {static_cast<float>(state.range(0)), 40, 90, 70};
    d.setParams(p);
    const std::vector<float> source = testSignal(block);
    std::vector<float> buffer(block);
    for (auto _ : state) {
        buffer = source; // a fresh block each time; the copy is small next to the work
        d.processMono(buffer.data(), block);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(distortionMono)->DenseRange(0, 11)->ArgName("mode");

void distortionStereo(benchmark::State& state) {
    dsp::FpModeGuard guard;
    synth::Distortion d{};
    d.setRate(RateConstants::forRate(44100));
    d.reset();
    const float p[4] = {static_cast<float>(state.range(0)), 40, 90, 70};
    d.setParams(p);
    const std::vector<float> source = testSignal(2 * block);
    std::vector<float> buffer(2 * block);
    for (auto _ : state) {
        buffer = source; // a fresh block each time; the copy is small next to the work
        d.processStereo(buffer.data(), block);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(distortionStereo)->DenseRange(0, 11)->ArgName("mode");

// The band-limited rise-fall (mode 1) and pulse (mode 2) in vector lanes,
// at a low and a high note: most vectors lie within one segment of the
// shape, and the higher the note the more cross a break point.
void shapeLanes(benchmark::State& state) {
    onPath(state, [&] {
        synth::Oscillator o{};
        o.setRate(RateConstants::forRate(44100));
        o.reset(0);
        o.setNote(static_cast<float>(state.range(2)));
        const float p[6] = {static_cast<float>(state.range(1)), 0, 64, 70, 50, 100};
        o.setParams(p);
        std::vector<float> buffer = testSignal(block);
        for (auto _ : state) {
            o.render(buffer.data(), block, nullptr, nullptr);
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
    });
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(shapeLanes)->ArgNames({"path", "mode", "note"})->ArgsProduct({{1, 2}, {1, 2}, {45, 81}});

// The voice filters in vector lanes, as the engine runs them: one call of
// processFilterJobs over a piece of a block (a quarter of the longest block),
// each filter with its own buffer, filtered in place. Mix 0 is the worst
// case's (64 four-pole filters, low-pass and high-pass), mix 1 the built-in
// song's (eight four-pole filters among 32 two-pole ones of every output),
// mix 2 the same with every two-pole filter low-pass, as most voices are,
// mix 3 the worst case's in the order its voices hand them over (the
// high-pass second filters first, then the low-pass first ones).
void filterJobs(benchmark::State& state) {
    constexpr int32_t piece = maxBlockFrames / 4;
    const int64_t mix = state.range(1);
    const bool song = mix == 1 || mix == 2;
    const int32_t count = song ? 40 : 64;
    onPath(state, [&] {
        std::vector<Filter> filters(static_cast<size_t>(count));
        std::vector<std::vector<float>> buffers;
        std::vector<FilterJob> jobs;
        for (int32_t j = 0; j < count; ++j) {
            Filter& f = filters[j];
            f.setRate(RateConstants::forRate(44100));
            f.reset();
            const bool fourPole = song ? j % 5 == 0 : true;
            const int32_t fourPoleMode = mix == 3 ? (j < count / 2 ? 7 : 6) : 6 + j % 2;
            const int32_t twoPoleMode = mix == 2 ? 1 : 1 + j % 5;
            const float p[3] = {static_cast<float>(fourPole ? fourPoleMode : twoPoleMode), 40.0f + j, 60};
            f.setParams(p);
            buffers.push_back(testSignal(piece));
        }
        for (int32_t j = 0; j < count; ++j)
            jobs.push_back({&filters[j], buffers[j].data(), buffers[j].data()});
        for (auto _ : state) {
            processFilterJobs(jobs.data(), count, piece);
            benchmark::ClobberMemory();
        }
    });
    state.SetItemsProcessed(state.iterations() * count * piece);
}
BENCHMARK(filterJobs)->ArgNames({"path", "mix"})->ArgsProduct({{1, 2}, {0, 1, 2, 3}});

std::vector<DcFilter> dcFilters(int32_t count) {
    std::vector<DcFilter> filters(static_cast<size_t>(count));
    for (DcFilter& d : filters) {
        d.setRate(RateConstants::forRate(44100));
        d.reset();
    }
    return filters;
}

// The voices' DC filters and amplitude ramps in vector lanes over a whole
// block, as the engine runs them after the distortion: a few voices, a
// song's worth, and all 64.
void dcRampJobs(benchmark::State& state) {
    const int32_t count = static_cast<int32_t>(state.range(1));
    onPath(state, [&] {
        std::vector<DcFilter> filters = dcFilters(count);
        std::vector<std::vector<float>> buffers;
        std::vector<float> amps(static_cast<size_t>(count), 0.5f);
        std::vector<DcRampJob> jobs;
        for (int32_t j = 0; j < count; ++j) buffers.push_back(testSignal(maxBlockFrames));
        for (int32_t j = 0; j < count; ++j) jobs.push_back({&filters[j], buffers[j].data(), &amps[j], 0.0f});
        for (auto _ : state) {
            processDcRampJobs(jobs.data(), count, maxBlockFrames);
            benchmark::ClobberMemory();
        }
    });
    state.SetItemsProcessed(state.iterations() * count * maxBlockFrames);
}
BENCHMARK(dcRampJobs)->ArgNames({"path", "voices"})->ArgsProduct({{1, 2}, {6, 20, 64}});

// The channel strips' stereo DC filters in vector lanes (two lanes per
// channel) over a whole block: a few channels and all 16, their buffers laid
// out as the engine's (one after another in one aligned block), so that
// runs do not differ by where the heap puts them.
void stereoDcJobs(benchmark::State& state) {
    const int32_t count = static_cast<int32_t>(state.range(1));
    onPath(state, [&] {
        struct alignas(64) ChannelBuffers {
            float frames[16][2 * maxBlockFrames];
        };
        auto buffers = std::make_unique<ChannelBuffers>();
        std::vector<DcFilter> filters = dcFilters(count);
        std::vector<DcJob> jobs;
        const std::vector<float> signal = testSignal(2 * maxBlockFrames);
        for (int32_t j = 0; j < count; ++j) {
            std::copy(signal.begin(), signal.end(), buffers->frames[j]);
            jobs.push_back({&filters[j], buffers->frames[j], buffers->frames[j]});
        }
        for (auto _ : state) {
            processStereoDcJobs(jobs.data(), count, maxBlockFrames);
            benchmark::ClobberMemory();
        }
    });
    state.SetItemsProcessed(state.iterations() * count * maxBlockFrames);
}
BENCHMARK(stereoDcJobs)->ArgNames({"path", "channels"})->ArgsProduct({{1, 2}, {4, 10, 16}});

} // namespace
