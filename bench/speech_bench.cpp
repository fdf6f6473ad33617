// Cost of the speech filter: the per-sample resonator bank on one block of the
// channel's voices, and the per-block tick that recomputes the seven resonator
// settings (exponentials, cosines and the glide power).
#include "speech/SpeechSynth.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t block = 128;

struct SpeechFixture {
    std::unique_ptr<unsigned char[]> storage{new unsigned char[sizeof(SpeechSynth)]};
    SpeechSynth* s;
    const char* texts[64] = {"ready to rock, ready to roll, 2sh 3oh 3yeah"};

    SpeechFixture() {
        std::memset(storage.get(), 0, sizeof(SpeechSynth));
        s = reinterpret_cast<SpeechSynth*>(storage.get());
        s->init(44100);
        s->setTexts(texts);
    }
};

void BM_SpeechProcessBlock(benchmark::State& state) {
    SpeechFixture f;
    std::vector<float> buffer(2 * block);
    uint32_t phase = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.s->tick(); // keeps the settings moving, as in a song
        for (int32_t i = 0; i < block; ++i, phase += 10000000u)
            buffer[2 * i] = buffer[2 * i + 1] = static_cast<float>(static_cast<int32_t>(phase)) * 0x1p-31f;
        state.ResumeTiming();
        f.s->process(buffer.data(), block);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * block), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpeechProcessBlock);

void BM_SpeechTick(benchmark::State& state) {
    SpeechFixture f;
    for (auto _ : state) {
        f.s->tick();
        benchmark::DoNotOptimize(f.s->target);
    }
}
BENCHMARK(BM_SpeechTick);

} // namespace
