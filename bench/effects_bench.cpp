// Frames per second of each effect unit at typical settings, in engine-sized
// blocks of 128 frames (44.1 kHz).
#include "bench/BenchPath.h"
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/effects/BassBoost.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/effects/Reverb.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

// Stereo buffers below hold 2 * block samples, mono sends just block.
constexpr int32_t block = 128;

// The seed steps before each sample, so equal seeds give equal noise and runs stay comparable.
std::vector<float> noiseBlock(int32_t samples, uint32_t seed) {
    std::vector<float> s(samples);
    for (float& v : s) v = 0.5f * dsp::bipolarFromSeed(seed = dsp::lcgNext(seed));
    return s;
}

// Call after the timing loop, when the iteration count is final: 1000 iterations count as 128000
// frames. kIsRate then divides by the elapsed time.
void countFrames(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block, benchmark::Counter::kIsRate);
}

// On the vector path of the argument (1 SSE2, 2 AVX2).
void BM_ModulatedDelayChannel(benchmark::State& state) {
    // Setup sits inside the body too, so the unit is prepared and run under the same path and
    // floating-point mode.
    onPath(state, [&] {
        std::vector<float> left(2048, 0.0f), right(2048, 0.0f);
        synth::ModulatedDelay d{};
        d.setRate(RateConstants::forRate(44100));
        // The last argument is one less than the line length, here and in the send benchmark;
        // change the two together. The lines must outlive their use by d.
        d.attach(left.data(), right.data(), 2047);
        d.reset();
        const float q[7] = {90, 80, 40, 44, 70, 30, 0}; // chorus-like
        d.setParams(q);
        const auto input = noiseBlock(2 * block, 1);
        std::vector<float> buf(2 * block);
        for (auto _ : state) {
            // Processing is in place, so each round restores the input; otherwise the effect would
            // be fed its own output. The sizes match, so the copy does not allocate, but its time
            // is counted.
            buf = input;
            d.processChannel(buf.data(), block);
            benchmark::DoNotOptimize(buf.data());
        }
    });
    countFrames(state);
}

// Runs without onPath, on whatever vector path is current. The send is separate from the mix, so
// no input needs restoring between rounds.
void BM_ModulatedDelaySend(benchmark::State& state) {
    std::vector<float> left(32768, 0.0f), right(32768, 0.0f);
    synth::ModulatedDelay d{};
    d.setRate(RateConstants::forRate(44100));
    d.attach(left.data(), right.data(), 32767);
    d.reset();
    const float q[7] = {100, 90, 40, 60, 30, 10, 64}; // song-wide echo
    d.setParams(q);
    const auto send = noiseBlock(block, 2);
    std::vector<float> mix(2 * block, 0.0f);
    for (auto _ : state) {
        d.processSend(send.data(), mix.data(), block);
        benchmark::DoNotOptimize(mix.data());
    }
    countFrames(state);
}

void BM_Compressor(benchmark::State& state) {
    auto c = std::make_unique<synth::Compressor>();
    c->reset();
    // The benchmark argument becomes the first parameter, the detector choice: 1 for peak, 2 for
    // RMS.
    const float r[9] = {static_cast<float>(state.range(0)), 0, 1, 5, 80, 90, 20, 40, 64};
    c->setParams(r);
    const auto input = noiseBlock(2 * block, 3);
    // The detector scratch is sized for the largest engine block, not for the 128 frames used
    // here.
    std::vector<float> buf(2 * block), detector(2 * dsp::maxBlockFrames);
    for (auto _ : state) {
        buf = input;
        c->process(buf.data(), block, detector.data());
        benchmark::DoNotOptimize(buf.data());
    }
    countFrames(state);
}

// A lone channel's front: DC filter, linked peak compressor and bass boost in
// one pass, at the settings of the worst-case scene.
void BM_StripFront(benchmark::State& state) {
    auto c = std::make_unique<synth::Compressor>();
    c->reset();
    // The leading 1 selects the peak detector.
    const float r[9] = {1, 0, 1, 2, 80, 90, 10, 70, 64};
    c->setParams(r);
    synth::DcFilter dc{};
    dc.setRate(RateConstants::forRate(44100));
    synth::BassBoost b{};
    b.setRate(RateConstants::forRate(44100));
    // Set once outside the loop, unlike in BM_BassBoost, so the cost of computing coefficients in
    // setParams is not timed here.
    b.setParams(static_cast<float>(state.range(0)));
    const auto input = noiseBlock(2 * block, 6);
    std::vector<float> buf(2 * block);
    for (auto _ : state) {
        buf = input;
        // The filter and the boost are handed to the compressor, which runs them within its own
        // pass.
        c->processBetween(buf.data(), block, dc, b);
        benchmark::DoNotOptimize(buf.data());
    }
    countFrames(state);
}

void BM_Reverb(benchmark::State& state) {
    auto r = std::make_unique<synth::Reverb>();
    r->setRate(RateConstants::forRate(44100));
    r->reset();
    const float s[4] = {50, 90, 20, 70};
    r->setParams(s);
    const auto send = noiseBlock(block, 4);
    // Never cleared between rounds, so clearing adds nothing to the measured time.
    std::vector<float> mix(2 * block, 0.0f);
    for (auto _ : state) {
        r->process(send.data(), mix.data(), block);
        benchmark::DoNotOptimize(mix.data());
    }
    countFrames(state);
}

void BM_BassBoost(benchmark::State& state) {
    synth::BassBoost b{};
    b.setRate(RateConstants::forRate(44100));
    const auto input = noiseBlock(2 * block, 5);
    std::vector<float> buf(2 * block);
    for (auto _ : state) {
        b.setParams(80); // coefficients are recomputed at every block start
        buf = input;
        b.process(buf.data(), block);
        benchmark::DoNotOptimize(buf.data());
    }
    countFrames(state);
}

} // namespace

// Path 0, the scalar reference, is not measured here.
BENCHMARK(BM_ModulatedDelayChannel)->Arg(1)->Arg(2)->ArgName("path");
BENCHMARK(BM_ModulatedDelaySend);
BENCHMARK(BM_Compressor)->Arg(1)->Arg(2); // peak, RMS
// The argument is the bass boost setting, so the pair compares a setting of 0 with one of 30.
BENCHMARK(BM_StripFront)->Arg(0)->Arg(30);
BENCHMARK(BM_Reverb);
BENCHMARK(BM_BassBoost);
