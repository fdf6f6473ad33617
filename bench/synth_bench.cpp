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

using namespace dsp;
using namespace synth;

namespace {

constexpr int32_t rate = 44100;
constexpr int32_t seconds = 60;
constexpr int32_t request = 1024;

// Builds a bank holding one patch. Each byte is addressed as a unit's base plus an offset inside
// that unit.
std::vector<uint8_t> sceneBank() {
    using namespace patchbyte;
    PatchBuilder p;
    p.set(synth::patchbyte::osc1 + Osc::mode, 1)
        .set(synth::patchbyte::osc1 + Osc::gain, 50)
        .set(synth::patchbyte::osc2 + Osc::mode, 2)
        .set(synth::patchbyte::osc2 + Osc::transpose, 76)
        .set(synth::patchbyte::osc2 + Osc::gain, 30)
        .set(synth::patchbyte::osc3 + Osc::mode, 4)
        .set(synth::patchbyte::osc3 + Osc::gain, 10)
        .set(synth::patchbyte::filter1, 6)
        .set(synth::patchbyte::filter1 + 1, 80)
        .set(synth::patchbyte::filter1 + 2, 40)
        .set(synth::patchbyte::filter2, 1)
        .set(synth::patchbyte::filter2 + 1, 90)
        .set(synth::patchbyte::filterRouting, 1)
        .set(lfo1 + LfoByte::rate, 70)
        .set(lfo1 + LfoByte::amount, 20)
        .set(synth::patchbyte::reverbSend, 70)
        .set(synth::patchbyte::delaySend, 50)
        .set(synth::patchbyte::channelDelay + 0, 90) // chorus
        .set(synth::patchbyte::channelDelay + 2, 20)
        .set(synth::patchbyte::channelDelay + 4, 60)
        .set(synth::patchbyte::channelDelay + 5, 40)
        .set(synth::patchbyte::channelCompressor + 0, 1) // peak compressor
        .set(synth::patchbyte::channelCompressor + 3, 5)
        .set(synth::patchbyte::channelCompressor + 4, 90)
        .set(synth::patchbyte::channelCompressor + 5, 64)
        .set(synth::patchbyte::channelCompressor + 6, 20)
        .set(synth::patchbyte::channelCompressor + 7, 40)
        .mod(modsource::lfo1, 96, synth::patchbyte::filter1 + 1)
        .mod(modsource::controller7, 127, synth::patchbyte::channelVolume);
    return makeBank({p});
}

void SynthScene(benchmark::State& state) {
    // Comes before synthInit and the notes, so that LFO resets draw from the fixed sequence and
    // not the cycle counter. It is set once per run: the second iteration carries the sequence on
    // instead of restarting it.
    dsp::useFixedSeeds(1);
    const std::vector<uint8_t> bank = sceneBank();
    const uint8_t globals[22] = {63, 80,  10, 64, 80, 70, 20,  30, 40, 20, 64,
                                 0,  110, 2,  0,  1,  5,  100, 64, 20, 40, 64};
    auto s = std::make_unique<synth::SynthInstance>();
    std::vector<float> out(2 * request);
    for (auto _ : state) {
        // Set-up sits inside the timed loop, so its cost counts in the result, spread over 2584
        // render calls per iteration.
        synth::synthInit(s.get(), bank.data(), rate);
        synth::synthSetGlobals(s.get(), globals);
        for (int32_t c = 0; c < 8; ++c) {
            // Two note-ons for channel c, the second by running status, so the 0x90 byte is not
            // repeated; 0xFD closes the list, as no length is passed. Channel 2 gets 0x92, key 54
            // at velocity 100 and key 61 at 90. No note-off follows, so the notes stay held
            // through the render.
            const uint8_t notes[] = {static_cast<uint8_t>(0x90 + c),
                                     static_cast<uint8_t>(48 + 3 * c),
                                     100,
                                     static_cast<uint8_t>(55 + 3 * c),
                                     90,
                                     0xFD};
            synth::synthProcessEvents(s.get(), notes);
        }
        // The final request is whole too: 2,646,000 frames take 2584 requests, and the last starts
        // with 1008 frames left.
        for (int64_t left = int64_t{seconds} * rate; left > 0; left -= request) {
            synth::synthRender(s.get(), out.data(), request, nullptr, 0);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // The totals cover all iterations because kIsRate divides by the processor time of the whole
    // run. Two iterations give 5,292,000 frames, or 120 audio seconds; 0.5 seconds of processor
    // time would then report a factor of 240.
    const double frames = static_cast<double>(state.iterations()) * seconds * rate;
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsRate);
}
// The fixed count replaces the library's own search for an iteration count.
BENCHMARK(SynthScene)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
