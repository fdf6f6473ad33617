// Real-time factor of whole songs through the song player, on each vector
// path of the engine (scalar reference, the SSE2 baseline, AVX2 where the
// processor has it):
//   WorstCase    bench/data/worst_case.img (built from bench/worst_case/):
//                16 channels x 4 held voices of the heaviest patch, every
//                effect on, speech on channel 16; its first 15 seconds.
//   BuiltinSong  the built-in song, its first 60 seconds.
//   LongImport   bench/data/long_song.mid imported with song/general
//                (the build runs `songtool import`), its first 60 seconds.
// realtime_factor is audio seconds per second of processor time on one core.
#include "bench/BenchPath.h"
#include "dsp/SeedSource.h"
#include "player/BuiltinSong.h"
#include "player/SongPlayer.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace dsp;
using namespace synth;
using namespace player;

namespace {

constexpr uint32_t rate = 44100;
constexpr uint32_t request = 1024;

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void renderSong(benchmark::State& state, const uint8_t* image, size_t size, double seconds) {
    onPath(state, [&] {
        auto player = std::make_unique<SongPlayer>();
        std::string error;
        if (size == 0 || !player->openChecked(image, size, rate, &error)) {
            state.SkipWithError(("image refused: " + error).c_str());
            return;
        }
        std::vector<float> out(2 * request);
        const auto frames = static_cast<int64_t>(seconds * rate);
        for (auto _ : state) {
            useFixedSeeds(1);
            player->play(0);
            for (int64_t left = frames; left > 0; left -= request) {
                player->render(out.data(), request, false);
                benchmark::DoNotOptimize(out.data());
            }
        }
        const double rendered = static_cast<double>(state.iterations()) * static_cast<double>(frames);
        state.counters["realtime_factor"] = benchmark::Counter(rendered / rate, benchmark::Counter::kIsRate);
    });
}

void WorstCase(benchmark::State& state) {
    static const std::vector<uint8_t> image = readFile(SONG_BENCH_DATA_DIR "/worst_case.img");
    renderSong(state, image.data(), image.size(), 15.0);
}

void BuiltinSong(benchmark::State& state) {
    renderSong(state, builtinSongImage, builtinSongImageSize, 60.0);
}

void LongImport(benchmark::State& state) {
    static const std::vector<uint8_t> image = readFile(SONG_BENCH_IMPORT_IMAGE);
    renderSong(state, image.data(), image.size(), 60.0);
}

void paths(benchmark::internal::Benchmark* b) {
    b->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}

BENCHMARK(WorstCase)->Apply(paths)->Iterations(1);
BENCHMARK(BuiltinSong)->Apply(paths)->Iterations(1);
BENCHMARK(LongImport)->Apply(paths)->Iterations(1);

} // namespace
