// Samples per second of the per-sample work of the sound units, one case per
// mode, on blocks of the engine's length at 44,100 Hz.
#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/units/Distortion.h"
#include "synth/units/Filter.h"
#include "synth/units/Oscillator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int32_t block = 128;

std::vector<float> testSignal(int32_t count) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) v[i] = 0.6f * std::sin(0.05f * i) + 0.3f * std::sin(0.37f * i);
    return v;
}

void oscillatorRender(benchmark::State& state) {
    FpModeGuard guard;
    Oscillator o{};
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
    FpModeGuard guard;
    Filter f{};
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
    FpModeGuard guard;
    Distortion d{};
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
    FpModeGuard guard;
    Distortion d{};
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

} // namespace
