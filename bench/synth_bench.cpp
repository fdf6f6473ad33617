// Engine throughput on a fixed busy scene: 16 voices on 8 channels, each
// channel with a chorus, a compressor and reverb and delay sends, and the
// global reverb, delay and master compressor on. One iteration renders 60
// seconds of audio at 44,100 Hz in the player's 8-frame-multiple requests.
// Reports frames per second and the real-time factor (audio seconds rendered
// per second of processor time).
#include "dsp/SeedSource.h"
#include "synth/Synth.h"
#include "synth/SynthInstance.h"
#include "tests/PatchBuilder.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int32_t rate = 44100;
constexpr int32_t seconds = 60;
constexpr int32_t request = 1024;

std::vector<uint8_t> sceneBank() {
    using namespace patchbyte;
    PatchBuilder p;
    p.set(osc1 + oscMode, 1)
        .set(osc1 + oscGain, 50)
        .set(osc2 + oscMode, 2)
        .set(osc2 + oscTranspose, 76)
        .set(osc2 + oscGain, 30)
        .set(osc3 + oscMode, 4)
        .set(osc3 + oscGain, 10)
        .set(filter1, 6)
        .set(filter1 + 1, 80)
        .set(filter1 + 2, 40)
        .set(filter2, 1)
        .set(filter2 + 1, 90)
        .set(filterRouting, 1)
        .set(lfo1 + lfoRate, 70)
        .set(lfo1 + lfoAmplitude, 20)
        .set(reverbSend, 70)
        .set(delaySend, 50)
        .set(channelDelay + 0, 90) // chorus
        .set(channelDelay + 2, 20)
        .set(channelDelay + 4, 60)
        .set(channelDelay + 5, 40)
        .set(channelCompressor + 0, 1) // peak compressor
        .set(channelCompressor + 3, 5)
        .set(channelCompressor + 4, 90)
        .set(channelCompressor + 5, 64)
        .set(channelCompressor + 6, 20)
        .set(channelCompressor + 7, 40)
        .mod(modsource::lfo1, 96, filter1 + 1)
        .mod(modsource::controller7, 127, channelVolume);
    return makeBank({p});
}

void SynthScene(benchmark::State& state) {
    useFixedSeeds(1);
    const std::vector<uint8_t> bank = sceneBank();
    const uint8_t globals[22] = {63, 80,  10, 64, 80, 70, 20,  30, 40, 20, 64,
                                 0,  110, 2,  0,  1,  5,  100, 64, 20, 40, 64};
    auto s = std::make_unique<SynthInstance>();
    std::vector<float> out(2 * request);
    for (auto _ : state) {
        synthInit(s.get(), bank.data(), rate);
        synthSetGlobals(s.get(), globals);
        for (int32_t c = 0; c < 8; ++c) {
            const uint8_t notes[] = {static_cast<uint8_t>(0x90 + c),
                                     static_cast<uint8_t>(48 + 3 * c),
                                     100,
                                     static_cast<uint8_t>(55 + 3 * c),
                                     90,
                                     0xFD};
            synthProcessEvents(s.get(), notes);
        }
        for (int64_t left = int64_t{seconds} * rate; left > 0; left -= request) {
            synthRender(s.get(), out.data(), request, nullptr, 0);
            benchmark::DoNotOptimize(out.data());
        }
    }
    const double frames = static_cast<double>(state.iterations()) * seconds * rate;
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(SynthScene)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
