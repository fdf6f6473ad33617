#include "ImageBuilder.h"
#include "audio/AudioOutput.h"
#include "dsp/SeedSource.h"
#include "player/SongPlayer.h"
#include "tools/PlayerRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t rate = 44100;

// At 120 beats per minute and 128 ticks per beat one tick is 172.27 frames:
// 10 ticks are 1722 frames with a rest of 840000 (divisor 1280000).
std::vector<uint8_t> tickedImage() {
    ImageBuilder b;
    b.tempo = {{0, 500000}};
    b.channels[0].notes() = ImageBuilder::encode({{0, 60, 100}, {10, 60, 0}, {20, 64, 100}, {30, 64, 0}});
    return b.build();
}

std::vector<uint8_t> placeholderImage() {
    return placeholderBuilder().build();
}

std::unique_ptr<SongPlayer> openPlayer(const std::vector<uint8_t>& image) {
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    EXPECT_TRUE(player->openChecked(image.data(), image.size(), rate, &error)) << error;
    return player;
}

std::vector<float> renderFrames(SongPlayer& player, uint32_t frames, uint32_t chunk) {
    std::vector<float> out(2 * size_t(frames));
    for (uint32_t done = 0; done < frames; done += chunk)
        player.render(out.data() + 2 * size_t(done), std::min(chunk, frames - done), false);
    return out;
}

float peak(const std::vector<float>& samples, size_t from = 0) {
    float p = 0.0f;
    for (size_t i = from; i < samples.size(); ++i) p = std::fmax(p, std::fabs(samples[i]));
    return p;
}

TEST(TicksToSamples, RestsAccumulateUntilTheyCarryPast32Bits) {
    struct Case {
        uint32_t from, to, tempoFactor, divisor, accumulator;
        uint32_t frames, accumulatorAfter;
    };
    const Case cases[] = {
        // The built-in song's one-tick gap: 127 frames, rest 1279879.
        {5, 6, 163839879, 1280000, 0, 127, 1279879},
        // The rest reaching the divisor adds nothing ...
        {5, 6, 163839879, 1280000, 1280000, 127, 2559879},
        // ... only the carry past 2^32 does.
        {5, 6, 163839879, 1280000, 0xFFFFFFFFu - 1279878, 128, 0},
        {0, 10, 220500000, 1280000, 0, 1722, 840000},
        // A gap of 2^32 - 1 ticks still fits the 64-bit product.
        {1, 0, 1, 10000, 0, 429496, 7295},
        {7, 7, 220500000, 1280000, 42, 0, 42},
    };
    for (const Case& c : cases) {
        uint32_t accumulator = c.accumulator;
        EXPECT_EQ(ticksToSamples(c.from, c.to, c.tempoFactor, c.divisor, accumulator), c.frames) << c.from;
        EXPECT_EQ(accumulator, c.accumulatorAfter) << c.from;
    }
    // One extra frame in about every 3356 one-tick gaps of the built-in song.
    uint32_t accumulator = 0, total = 0;
    for (int i = 0; i < 3356; ++i) total += ticksToSamples(0, 1, 163839879, 1280000, accumulator);
    EXPECT_EQ(total, 3356u * 127 + 1);
}

TEST(SongPlayer, StepsAreMadeAtTheirFramesAlsoAtTheEndOfARequest) {
    auto image = tickedImage();
    auto player = openPlayer(image);
    player->play(0);
    std::vector<float> buffer(2 * 4096);
    // The first call makes the tick-0 step before its first frame.
    player->render(buffer.data(), 1, false);
    EXPECT_EQ(player->sequencer.currentTick, 0u);
    EXPECT_EQ(player->samplesToNextEvent, 1722u - 1);
    // Ending exactly on the tick-10 frame makes that step within the call.
    player->render(buffer.data(), 1721, false);
    EXPECT_EQ(player->sequencer.currentTick, 10u);
    EXPECT_EQ(player->samplesToNextEvent, 1722u);
    // A zero-frame request changes nothing.
    player->render(buffer.data(), 0, false);
    EXPECT_EQ(player->samplesToNextEvent, 1722u);
    // Through the last step the player ends, and keeps rendering.
    player->render(buffer.data(), 4096, false);
    EXPECT_EQ(player->sequencer.currentTick, 30u);
    EXPECT_EQ(player->state, PlayState::Ended);
    // The tick-30 step came 3444 frames into that call; the 652 after it
    // count down from the end marker.
    EXPECT_EQ(player->samplesToNextEvent, SongPlayer::songEndedMarker - 652);
}

TEST(SongPlayer, SeekSendsTheMessagesUpToTheStartTime) {
    auto image = tickedImage();
    auto player = openPlayer(image);
    player->play(50); // 2205 frames: past the tick-10 step (1722), before tick 20 (3444)
    EXPECT_TRUE(player->ready);
    EXPECT_EQ(player->state, PlayState::Playing);
    EXPECT_EQ(player->sequencer.currentTick, 10u);
    EXPECT_EQ(player->samplesToNextEvent, 3444u - 2205);
    EXPECT_EQ(player->gain, 1.0f);
    EXPECT_EQ(player->fadeStep, 0.0f);

    player->play(10000); // beyond the end
    EXPECT_EQ(player->state, PlayState::Ended);
    EXPECT_EQ(player->sequencer.currentTick, 30u);
}

TEST(SongPlayer, OutputDoesNotDependOnHowRequestsAreCut) {
    auto image = placeholderImage();
    auto a = openPlayer(image);
    auto b = openPlayer(image);
    useFixedSeeds(11);
    a->play(0);
    auto whole = renderFrames(*a, 60000, 60000);
    useFixedSeeds(11);
    b->play(0);
    auto pieces = renderFrames(*b, 60000, 8 * 37);
    ASSERT_GT(peak(whole), 0.0f);
    EXPECT_EQ(whole, pieces);
}

TEST(SongPlayer, StopWithFadeScalesLinearlyThenStops) {
    auto image = placeholderImage();
    auto faded = openPlayer(image);
    auto plain = openPlayer(image);
    const uint32_t lead = 50000;
    useFixedSeeds(3);
    faded->play(0);
    auto a = renderFrames(*faded, lead, 1024);
    faded->stop(500); // 22050 frames
    EXPECT_EQ(faded->fadeStep, 1.0f / 22050.0f);
    auto fadeOut = renderFrames(*faded, 30000, 1000);
    useFixedSeeds(3);
    plain->play(0);
    auto b = renderFrames(*plain, lead, 1024);
    auto reference = renderFrames(*plain, 30000, 1000);
    ASSERT_EQ(a, b);
    ASSERT_GT(peak(reference), 0.0f);

    float gain = 1.0f;
    for (uint32_t i = 0; i < 22000; ++i) {
        ASSERT_EQ(fadeOut[2 * i], reference[2 * i] * gain) << i;
        ASSERT_EQ(fadeOut[2 * i + 1], reference[2 * i + 1] * gain) << i;
        gain = std::fmax(gain - 1.0f / 22050.0f, 0.0f);
    }
    // The call in which the gain reached 0 stopped the player; silence after it.
    EXPECT_EQ(faded->state, PlayState::Stopped);
    EXPECT_EQ(peak(fadeOut, 2 * 23000), 0.0f);
}

TEST(SongPlayer, SilenceWhenNotPlayingAndAddModeLeavesTheBufferAlone) {
    auto image = tickedImage();
    auto player = openPlayer(image);
    std::vector<float> buffer(64, 0.25f);
    player->render(buffer.data(), 32, true); // Stopped, add: untouched
    EXPECT_EQ(buffer, std::vector<float>(64, 0.25f));
    player->render(buffer.data(), 32, false); // Stopped, overwrite: zeros
    EXPECT_EQ(buffer, std::vector<float>(64, 0.0f));
    player->render(nullptr, 32, false); // no buffer: nothing happens

    // Opening again closes first and starts Stopped.
    player->play(0);
    std::string error;
    ASSERT_TRUE(player->openChecked(image.data(), image.size(), rate, &error));
    EXPECT_EQ(player->state, PlayState::Stopped);
    player->close();
    EXPECT_FALSE(player->ready);
    player->play(0); // ignored when not ready
    EXPECT_EQ(player->state, PlayState::Stopped);
}

TEST(SongPlayer, AddModeAddsTheSameOutputThatOverwriteWrites) {
    auto image = placeholderImage();
    auto a = openPlayer(image);
    auto b = openPlayer(image);
    useFixedSeeds(5);
    a->play(0);
    auto overwritten = renderFrames(*a, 52000, 4000);
    useFixedSeeds(5);
    b->play(0);
    std::vector<float> added(2 * 52000, 0.5f);
    for (uint32_t done = 0; done < 52000; done += 4000) b->render(added.data() + 2 * done, 4000, true);
    ASSERT_GT(peak(overwritten), 0.0f);
    for (size_t i = 0; i < added.size(); ++i) ASSERT_EQ(added[i], 0.5f + overwritten[i]) << i;
}

TEST(SongPlayer, RefusedImageLeavesThePlayerSilent) {
    ImageBuilder b;
    b.channels[0].notes() = ImageBuilder::encode({{0, 60, 100}});
    b.globals = std::vector<uint8_t>(16385, 0);
    auto image = b.build();
    SongPlayer* player = new SongPlayer;
    std::string error;
    EXPECT_FALSE(player->openChecked(image.data(), image.size(), rate, &error));
    EXPECT_FALSE(error.empty());
    player->play(0);
    player->stop(100);
    player->close();
    std::vector<float> buffer(16, 1.0f);
    player->render(buffer.data(), 8, false);
    EXPECT_EQ(buffer, std::vector<float>(16, 0.0f));
    delete player;
}

// Offline renders (songtool render and stats): a fixed length is cut into
// chunks of at most chunkFrames; without one the render goes on after the
// song's end until a whole second (44100 frames) has stayed below -90 dBFS,
// counted in whole chunks: 44 chunks of 1024 (43 are 44032 frames, too few).
TEST(RenderSong, FixedLengthOrASecondOfSilenceAfterTheEnd) {
    std::vector<float> buffer(2 * 1024);
    {
        auto image = tickedImage();
        auto player = openPlayer(image);
        player->play(0);
        std::vector<uint32_t> chunks;
        const uint64_t done =
            renderSong(*player, rate, uint64_t(2500), buffer.data(), 1024,
                       [&](const float*, uint32_t frames, bool) { chunks.push_back(frames); });
        EXPECT_EQ(done, 2500u);
        EXPECT_EQ(chunks, (std::vector<uint32_t>{1024, 1024, 452}));
    }
    {
        ImageBuilder silent; // no notes: the song has ended at once and stays silent
        auto image = silent.build();
        auto player = openPlayer(image);
        player->play(0);
        uint32_t endedChunks = 0, chunks = 0;
        const uint64_t done =
            renderSong(*player, rate, std::nullopt, buffer.data(), 1024,
                       [&](const float* samples, uint32_t frames, bool ended) {
                           ++chunks;
                           if (ended) ++endedChunks;
                           EXPECT_LT(chunkPeak(samples, 2 * size_t(frames)), songSilenceLevel);
                       });
        EXPECT_EQ(endedChunks, 44u);
        EXPECT_EQ(done, 1024u * chunks);
    }
}

// The feeder thread renders while the main thread plays, stops and closes:
// the player takes the output's lock, so the sanitizer sees no race.
TEST(SongPlayerConcurrency, PlayStopAndCloseWhileTheOutputRenders) {
    auto image = tickedImage();
    auto player = openPlayer(image);
    ASSERT_TRUE(AudioOutput::open(playerRenderCallback, player.get(), nullptr, "null"));
    for (int round = 0; round < 6; ++round) {
        player->play(round * 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        AudioOutput::wake();
        player->stop(round % 2 ? 0 : 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        (void)AudioOutput::position();
    }
    player->play(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    player->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    AudioOutput::close();
    EXPECT_FALSE(player->ready);
}

TEST(AudioOutputConcurrency, ClientsTakeTheLockWhileTheThreadFills) {
    std::atomic<uint32_t> frames{0};
    struct Counter {
        static void render(void* context, float* buffer, uint32_t n) {
            for (uint32_t i = 0; i < 2 * n; ++i) buffer[i] = 0.0f;
            // The callback may call back into the output.
            (void)AudioOutput::position();
            static_cast<std::atomic<uint32_t>*>(context)->fetch_add(n);
        }
    };
    ASSERT_TRUE(AudioOutput::open(Counter::render, &frames, nullptr, "null"));
    for (int i = 0; i < 20; ++i) {
        AudioOutput::setGain(i % 2 ? 0.5f : 1.0f);
        AudioOutput::lock();
        AudioOutput::lock();
        AudioOutput::unlock();
        AudioOutput::unlock();
        AudioOutput::wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    AudioOutput::close();
    AudioOutput::close();
    EXPECT_GT(frames.load(), 0u);
}

} // namespace
