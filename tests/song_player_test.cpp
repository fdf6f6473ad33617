#include "ImageBuilder.h"
#include "PatchBuilder.h"
#include "audio/AudioOutput.h"
#include "dsp/SeedSource.h"
#include "player/BuiltinSong.h"
#include "player/SongPlayer.h"
#include "tools/PlayerRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace dsp;
using namespace player;
using namespace audio;
using namespace tools;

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
        uint32_t from, to;
        uint64_t tempoFactor;
        uint32_t divisor, accumulator;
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
        // 10 s per beat at 44,100 Hz: the factor 441 * 10^7 takes 33 bits;
        // 128 ticks at 128 per beat are 441000 frames.
        {0, 128, 4410000000ull, 1280000, 0, 441000, 0},
        // The largest factor (96,000 Hz, 2^32 - 1 us per beat) over one tick
        // at ticksPerBeat 1: 4123168603200 / 10000.
        {0, 1, 960ull * 0xFFFFFFFFull, 10000, 0, 412316860, 3200},
        // ... and over 2^32 - 1 ticks: far past 2^32 frames, held there.
        {1, 0, 960ull * 0xFFFFFFFFull, 10000, 0, 0xFFFFFFFFu, 4000},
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

// One tick of 2^32 - 1 us at one tick per beat is 189408057 frames (rest
// 7095 of 10000); 23 ticks are more than 2^32 frames and held at 2^32 - 1.
// A seek to 5000 s (220500000 frames) lies inside that long gap: the sum of
// the gaps must not wrap and run on past the tick-24 record.
TEST(SongPlayer, SeekOverAGapHeldAt32BitsStopsInsideIt) {
    ImageBuilder b;
    b.ticksPerBeat = 1;
    b.tempo = {{0, 0xFFFFFFFFu}};
    b.channels[0].notes() = ImageBuilder::encode({{0, 60, 100}, {1, 60, 0}, {24, 62, 100}});
    auto image = b.build();
    auto player = openPlayer(image);
    player->play(5000000);
    EXPECT_EQ(player->state, PlayState::Playing);
    EXPECT_EQ(player->sequencer.currentTick, 1u);
    EXPECT_EQ(player->samplesToNextEvent, 189408057u + 0xFFFFFFFFu - 220500000u);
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

// Byte 22 of the global block reaches the speech synthesizer: a block without
// it and one with 0 sound alike, 1 changes channel 16 once its voice speaks
// (tick 257 = frame 44273 at 120 beats per minute) and nothing before.
TEST(SongPlayer, TheGlobalBlockChoosesTheSpeechMode) {
    auto renderWith = [](std::vector<uint8_t> globals) {
        ImageBuilder builder = placeholderBuilder();
        builder.globals = globals;
        auto image = builder.build();
        auto player = openPlayer(image);
        useFixedSeeds(5);
        player->play(0);
        return renderFrames(*player, 60000, 4096);
    };
    std::vector<uint8_t> globals(22, 64);
    const auto without = renderWith(globals);
    globals.push_back(0);
    const auto exact = renderWith(globals);
    globals.back() = 1;
    const auto clear = renderWith(globals);
    EXPECT_EQ(without, exact);
    const size_t voiceStart = 2 * 44000;
    EXPECT_TRUE(std::equal(exact.begin(), exact.begin() + voiceStart, clear.begin()));
    EXPECT_FALSE(std::equal(exact.begin() + voiceStart, exact.end(), clear.begin() + voiceStart));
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

// One sine note from tick 0 to tick 32 (a quarter beat at 120 beats per
// minute), a long release, sent to the reverb; `brightness` 0 silences the
// reverb.
std::vector<uint8_t> shortNoteImage(uint8_t brightness) {
    ImageBuilder b;
    b.tempo = {{0, 500000}};
    b.channels[0].notes() = ImageBuilder::encode({{0, 60, 100}, {32, 60, 0}});
    b.patches = ImageBuilder::patchBank({PatchBuilder()
                                             .set(patchbyte::reverbSend, 127)
                                             .set(patchbyte::env1 + patchbyte::Env::release, 80)
                                             .bytes()});
    b.globals = {40, brightness, 0, 127, 64, 64, 0, 0, 64, 0, 64, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0};
    return b.build();
}

float rmsOf(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    return float(std::sqrt(sum / double(v.size())));
}

// After the last event the player is Ended and keeps rendering the
// synthesizer: the note's release and the reverb's tail still sound.
TEST(SongPlayer, ReleaseAndReverbTailsSoundAfterTheLastEvent) {
    auto wet = shortNoteImage(100), dry = shortNoteImage(0);
    auto withReverb = openPlayer(wet), withoutReverb = openPlayer(dry);
    withReverb->play(0);
    withoutReverb->play(0);
    renderFrames(*withReverb, 8192, 1024);
    renderFrames(*withoutReverb, 8192, 1024);
    ASSERT_EQ(withReverb->state, PlayState::Ended);
    ASSERT_EQ(withoutReverb->state, PlayState::Ended);
    // The release: well audible just after the end, fading.
    const float release = rmsOf(renderFrames(*withoutReverb, 4096, 1024));
    EXPECT_GT(release, 0.01f);
    EXPECT_LT(rmsOf(renderFrames(*withoutReverb, 4096, 1024)), release);
    renderFrames(*withReverb, 4096, 1024);
    // Two seconds on, the release is gone and the reverb still rings.
    renderFrames(*withReverb, 88200, 4096);
    renderFrames(*withoutReverb, 88200, 4096);
    const float tail = rmsOf(renderFrames(*withReverb, 4096, 1024));
    const float quiet = rmsOf(renderFrames(*withoutReverb, 4096, 1024));
    EXPECT_GT(tail, 1e-4f);
    EXPECT_GT(tail, 100.0f * quiet);
    EXPECT_EQ(withReverb->state, PlayState::Ended);
}

// Play after a fade has stopped the player starts afresh (full gain, no
// fade), exactly as a new player would; a second fading stop then fades
// from full gain at its own rate.
TEST(SongPlayer, PlayAfterAFinishedFadeThenAFadingStop) {
    auto image = placeholderImage();
    auto player = openPlayer(image), fresh = openPlayer(image);
    useFixedSeeds(9);
    player->play(0);
    renderFrames(*player, 20000, 1000);
    player->stop(100); // 4410 frames
    renderFrames(*player, 6000, 1000);
    ASSERT_EQ(player->state, PlayState::Stopped);
    ASSERT_EQ(player->gain, 0.0f);

    useFixedSeeds(9);
    player->play(0);
    EXPECT_EQ(player->gain, 1.0f);
    EXPECT_EQ(player->fadeStep, 0.0f);
    useFixedSeeds(9);
    fresh->play(0);
    const std::vector<float> again = renderFrames(*player, 30000, 1000);
    const std::vector<float> reference = renderFrames(*fresh, 30000, 1000);
    ASSERT_GT(peak(reference), 0.0f);
    ASSERT_EQ(again, reference);

    player->stop(200); // 8820 frames
    EXPECT_EQ(player->fadeStep, 1.0f / 8820.0f);
    const std::vector<float> fading = renderFrames(*player, 10000, 1000);
    const std::vector<float> plain = renderFrames(*fresh, 10000, 1000);
    float gain = 1.0f;
    for (uint32_t i = 0; i < 8800; ++i) {
        ASSERT_EQ(fading[2 * i], plain[2 * i] * gain) << i;
        gain = std::fmax(gain - 1.0f / 8820.0f, 0.0f);
    }
    EXPECT_EQ(player->state, PlayState::Stopped);
}

// Times beyond a minute: 70 s of frames at 44,100 Hz overflow a 32-bit
// signed product of time and rate, so the conversion must use 64 bits.
TEST(SongPlayer, StartAndFadeTimesAboveOneMinute) {
    ImageBuilder b;
    b.tempo = {{0, 500000}};
    // Ticks 0 and 18000: 18000 x 441 x 500000 / 1280000 = 3100781.25 frames.
    b.channels[0].notes() = ImageBuilder::encode({{0, 60, 100}, {18000, 60, 0}, {18010, 62, 100}});
    auto image = b.build();
    auto player = openPlayer(image);
    player->play(70000); // 3,087,000 frames
    EXPECT_EQ(player->state, PlayState::Playing);
    EXPECT_EQ(player->samplesToNextEvent, 3100781u - 3087000u);
    player->stop(90000); // 3,969,000 frames
    EXPECT_EQ(player->fadeStep, 1.0f / 3969000.0f);
    player->play(100000); // beyond the last event
    EXPECT_EQ(player->state, PlayState::Ended);
    EXPECT_EQ(player->gain, 1.0f);
    EXPECT_EQ(player->fadeStep, 0.0f);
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

// The end-of-song detection reads a chunk's largest magnitude; a NaN sample
// counts as nothing.
TEST(RenderSong, ChunkPeakIsTheLargestMagnitudePassingOverNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<float> samples;
        float peak;
    } cases[] = {
        {{}, 0.0f},
        {{-0.0f}, 0.0f},
        {{0.5f, -0.75f, 0.25f}, 0.75f},
        {{nan, -0.125f, nan}, 0.125f},
        {{nan}, 0.0f},
        {{0.25f, -1.5f, nan, 1.25f}, 1.5f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chunkPeak(c.samples.data(), c.samples.size()), c.peak) << c.samples.size() << " samples";
}

// The feeder thread renders while the main thread plays, stops and closes:
// the player takes the output's lock, so the sanitizer sees no race.
TEST(SongPlayerConcurrency, PlayStopAndCloseWhileTheOutputRenders) {
    auto image = tickedImage();
    auto player = openPlayer(image);
    player->shareLock(AudioOutput::lock, AudioOutput::unlock);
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

// Below 44,100 Hz the rate scale carried the filter, noise and reverb
// coefficients past their stable range: the built-in song went NaN within
// 0.03 s at 8000 Hz and 0.14 s at 12000 Hz. Every rate that render takes must
// give finite samples of sane size.
TEST(SongPlayer, EveryRateRendersFiniteAudio) {
    for (uint32_t r : {8000u, 11025u, 12000u, 16000u, 22050u, 32000u, 96000u}) {
        SCOPED_TRACE(r);
        auto player = std::make_unique<SongPlayer>();
        ASSERT_TRUE(player->open(builtinSongImage, r));
        useFixedSeeds(1);
        player->play(0);
        const std::vector<float> out = renderFrames(*player, 2 * r, 1024);
        float top = 0.0f;
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x));
            top = std::fmax(top, std::fabs(x));
        }
        EXPECT_GT(top, 0.01f);
        EXPECT_LT(top, 4.0f);
    }
}

// A fill that takes longer than the ring lasts: the device plays on past the
// bytes the output has written (an underrun) and catches up when the cursor
// is next read. The recording holds only whole chunks, silence or the
// callback's constant.
TEST(AudioOutputConcurrency, DeviceReadsOnThroughAnUnderrun) {
    const std::string path = ::testing::TempDir() + "underrun_capture.wav";
    std::atomic<int> calls{0};
    struct Slow {
        static void render(void* context, float* buffer, uint32_t n) {
            for (uint32_t i = 0; i < 2 * n; ++i) buffer[i] = 0.25f;
            if (static_cast<std::atomic<int>*>(context)->fetch_add(1) == 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(450)); // the ring lasts 371.5 ms
        }
    };
    const std::string device = "wav:" + path;
    ASSERT_TRUE(AudioOutput::open(Slow::render, &calls, nullptr, device.c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    AudioOutput::close();
    EXPECT_GT(calls.load(), 3);

    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes(1 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    std::remove(path.c_str());
    ASSERT_GT(bytes.size(), 44u + 4 * 44100 / 2);
    size_t loud = 0;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
        const int16_t v = int16_t(bytes[i] | bytes[i + 1] << 8);
        ASSERT_TRUE(v == 0 || v == 8192) << "sample " << (i - 44) / 2 << " is " << v;
        loud += v == 8192;
    }
    EXPECT_GT(loud, 0u);
}

} // namespace
