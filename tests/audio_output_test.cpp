#include "audio/AudioOutput.h"
#include "audio/RingDevice.h"
#include "platform/AudioDevice.h"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace audio;
using namespace platform;

namespace {

// What the test sees of its fake device, which the output owns and deletes.
struct FakeControl {
    std::mutex mutex;
    uint8_t ring[deviceRingBytes];
    uint32_t cursor = 0;
    int lostReads = 0; // this many cursor reads report a lost ring
    int restores = 0;
    int lockCalls = 0;
    int lockFailures = 0; // this many locks fail with lockFailure and lock nothing
    DeviceResult lockFailure = DeviceResult::Failed;
    DeviceRegions lastRegions;
    bool deleted = false;
    bool failPlay = false;
};

class FakeDevice : public AudioDevice {
  public:
    explicit FakeDevice(FakeControl& c) : control(c) {}
    ~FakeDevice() override {
        std::lock_guard<std::mutex> guard(control.mutex);
        control.deleted = true;
    }
    DeviceResult play() override { return control.failPlay ? DeviceResult::Failed : DeviceResult::Ok; }
    DeviceResult getPlayCursor(uint32_t& cursor) override {
        std::lock_guard<std::mutex> guard(control.mutex);
        if (control.lostReads > 0) {
            --control.lostReads;
            return DeviceResult::BufferLost;
        }
        cursor = control.cursor;
        return DeviceResult::Ok;
    }
    DeviceResult lock(uint32_t offset, uint32_t bytes, DeviceRegions& r) override {
        std::lock_guard<std::mutex> guard(control.mutex);
        ++control.lockCalls;
        r = DeviceRegions{};
        if (control.lockFailures > 0) {
            --control.lockFailures;
            return control.lockFailure;
        }
        uint32_t first = deviceRingBytes - offset;
        r.first = control.ring + offset;
        r.firstBytes = bytes <= first ? bytes : first;
        if (bytes > first) {
            r.second = control.ring;
            r.secondBytes = bytes - first;
        }
        control.lastRegions = r;
        return DeviceResult::Ok;
    }
    DeviceResult unlock(const DeviceRegions&) override { return DeviceResult::Ok; }
    DeviceResult restore() override {
        std::lock_guard<std::mutex> guard(control.mutex);
        ++control.restores;
        return DeviceResult::Ok;
    }

  private:
    FakeControl& control;
};

// Counts the frames it is asked for and renders a ramp: sample i of the
// stream is (i % 1000) / 2000.
struct RampSource {
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> frames{0};
    uint32_t nextSample = 0;
    static void render(void* context, float* buffer, uint32_t frames) {
        auto* self = static_cast<RampSource*>(context);
        for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = float(self->nextSample++ % 1000) / 2000.0f;
        self->frames += frames;
        ++self->calls;
    }
};

int16_t sampleAt(const FakeControl& c, uint32_t byteOffset) {
    return static_cast<int16_t>(c.ring[byteOffset] | (c.ring[byteOffset + 1] << 8));
}

// Holds the output's lock for a scope, so that a failing check cannot leave
// it held (the feeder thread and close would then wait for ever).
struct HeldOutputLock {
    HeldOutputLock() { AudioOutput::lock(); }
    ~HeldOutputLock() { AudioOutput::unlock(); }
};

class AudioOutputTest : public ::testing::Test {
  protected:
    void TearDown() override { AudioOutput::close(); }

    bool openFake() { return AudioOutput::openDevice(new FakeDevice(control), RampSource::render, &source); }

    void moveCursor(uint32_t cursor) {
        std::lock_guard<std::mutex> guard(control.mutex);
        control.cursor = cursor;
    }

    // Waits until the feeder has asked for `frames` frames in total.
    bool waitForFrames(uint32_t frames) {
        for (int i = 0; i < 200; ++i) {
            AudioOutput::wake();
            if (source.frames.load() >= frames) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    FakeControl control;
    RampSource source;
};

TEST_F(AudioOutputTest, OpenClearsRingAndRendersNothingBelowOneChunk) {
    std::memset(control.ring, 0x55, sizeof control.ring);
    ASSERT_TRUE(openFake());
    for (uint8_t b : control.ring) ASSERT_EQ(b, 0);
    // 31 bytes played: the rounded cursor has not moved, nothing is asked for.
    moveCursor(31);
    for (int i = 0; i < 5; ++i) {
        AudioOutput::wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(source.calls.load(), 0u);
    moveCursor(32);
    ASSERT_TRUE(waitForFrames(8));
    EXPECT_EQ(source.frames.load(), 8u);
}

TEST_F(AudioOutputTest, FillsBehindCursorAndWrapsIntoTwoRegions) {
    ASSERT_TRUE(openFake());
    moveCursor(65536 - 4096 + 5); // rounds down to 61440
    ASSERT_TRUE(waitForFrames(61440 / 4));
    AudioOutput::lock(); // the feeder is idle once we hold the lock
    EXPECT_EQ(source.frames.load(), 61440u / 4);
    AudioOutput::unlock();

    // Past the ring's end: 4096 bytes to the end and 8192 from its start.
    moveCursor(8192 + 17);
    ASSERT_TRUE(waitForFrames((61440 + 12288) / 4));
    AudioOutput::lock();
    EXPECT_EQ(source.frames.load(), (61440u + 12288u) / 4);
    EXPECT_EQ(control.lastRegions.first, control.ring + 61440);
    EXPECT_EQ(control.lastRegions.firstBytes, 4096u);
    EXPECT_EQ(control.lastRegions.second, control.ring);
    EXPECT_EQ(control.lastRegions.secondBytes, 8192u);
    // The stream continues across the wrap: sample k of the stream sits at
    // byte 2k (mod the ring) and holds round((k % 1000) / 2000 x 32768).
    for (uint32_t k : {30718u, 30719u, 30720u, 30721u, 32767u, 36863u}) {
        float x = float(k % 1000) / 2000.0f;
        EXPECT_EQ(sampleAt(control, (2 * k) % 65536), AudioOutput::convertSample(x, 32768.0f)) << k;
    }
    AudioOutput::unlock();
}

TEST_F(AudioOutputTest, LostRingIsRestoredAndRetriesAreBounded) {
    ASSERT_TRUE(openFake());
    {
        std::lock_guard<std::mutex> guard(control.mutex);
        control.lostReads = 3;
        control.cursor = 64;
    }
    ASSERT_TRUE(waitForFrames(16));
    {
        std::lock_guard<std::mutex> guard(control.mutex);
        EXPECT_GE(control.restores, 3);
        // A ring that never comes back: the thread keeps cycling, and close
        // still ends it.
        control.lostReads = 1 << 30;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    AudioOutput::close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(control.deleted);
}

TEST(AudioOutputConversion, ScalesRoundsToEvenAndClips) {
    struct Case {
        float x;
        float gain;
        int16_t expected;
    };
    const Case cases[] = {
        {1.0f, 32768.0f, 32600},
        {-1.0f, 32768.0f, -32600},
        {0.5f, 32768.0f, 16384},
        {2.5f / 32768.0f, 32768.0f, 2},
        {3.5f / 32768.0f, 32768.0f, 4},
        {-2.5f / 32768.0f, 32768.0f, -2},
        {0.99487f, 32768.0f, 32600},
        {0.99f, 32768.0f, 32440},
        {1.0f, 16384.0f, 16384},
        {100.0f, 32768.0f, 32600},
        {0.0f, 32768.0f, 0},
        // Beyond the 32-bit range, infinities and NaN: the sign decides the
        // clip, NaN is silence.
        {65537.0f, 32768.0f, 32600},
        {1e30f, 32768.0f, 32600},
        {-1e30f, 32768.0f, -32600},
        {std::numeric_limits<float>::infinity(), 32768.0f, 32600},
        {-std::numeric_limits<float>::infinity(), 32768.0f, -32600},
        {std::numeric_limits<float>::quiet_NaN(), 32768.0f, 0},
        {-std::numeric_limits<float>::quiet_NaN(), 32768.0f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(AudioOutput::convertSample(c.x, c.gain), c.expected) << c.x;

    const float in[2] = {0.5f, -1.0f};
    uint8_t out[4];
    AudioOutput::convertSamples(in, 2, 32768.0f, out);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x40);
    EXPECT_EQ(out[2], 0xA8); // -32600 = 0x80A8
    EXPECT_EQ(out[3], 0x80);
}

// The buffer conversion is written for the vectoriser; it must give the
// bytes of the one-sample formula everywhere: at every half-integer of the
// scaled range and its neighbours on either side (the ties and the values
// next to them), around the clip, at zero of either sign, infinities, NaN and
// denormals, over a length that ends mid-block and from an odd start.
TEST(AudioOutputConversion, BufferConversionGivesTheBytesOfTheSampleFormula) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values worked out by hand (gain 32768, so x * gain is exact).
    struct Case {
        float x;
        int16_t expected;
    };
    const Case cases[] = {
        {-0.0f, 0},
        {0.5f / 32768.0f, 0},
        {1.5f / 32768.0f, 2},
        {-1.5f / 32768.0f, -2},
        {32598.5f / 32768.0f, 32598},
        {32599.5f / 32768.0f, 32600},
        {-32598.5f / 32768.0f, -32598},
        {std::nextafter(32600.0f, 0.0f) / 32768.0f, 32600},
        {std::nextafter(-32599.5f, 0.0f) / 32768.0f, -32599},
        {1.0f, 32600},
        {-1.0f, -32600},
        {std::nextafter(1.0f, 2.0f), 32600},
        {-inf, -32600},
        {inf, 32600},
        {nan, 0},
        {-nan, 0},
        {std::numeric_limits<float>::denorm_min(), 0},
        {-std::numeric_limits<float>::max(), -32600},
    };
    std::vector<float> in;
    std::vector<int16_t> expected;
    for (const Case& c : cases) {
        in.push_back(c.x);
        expected.push_back(c.expected);
    }
    auto sampleBytesMatch = [](const std::vector<float>& x, size_t first, float gain) {
        std::vector<uint8_t> out(2 * (x.size() - first), 0xEE);
        AudioOutput::convertSamples(x.data() + first, static_cast<uint32_t>(x.size() - first), gain,
                                    out.data());
        for (size_t i = first; i < x.size(); ++i) {
            const uint16_t v = static_cast<uint16_t>(AudioOutput::convertSample(x[i], gain));
            const size_t k = 2 * (i - first);
            if (out[k] != (v & 0xFF) || out[k + 1] != (v >> 8)) {
                ADD_FAILURE() << "x = " << x[i] << " gain = " << gain << " at " << i;
                return false;
            }
        }
        return true;
    };
    {
        std::vector<uint8_t> out(2 * in.size());
        AudioOutput::convertSamples(in.data(), static_cast<uint32_t>(in.size()), 32768.0f, out.data());
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8)), expected[i]) << in[i];
    }
    for (int twice = -2 * 32610; twice <= 2 * 32610; ++twice) {
        const float y = 0.5f * static_cast<float>(twice);
        for (float v : {std::nextafter(y, -inf), y, std::nextafter(y, inf)}) in.push_back(v / 32768.0f);
    }
    for (float v : {std::numeric_limits<float>::min(), 65536.0f, 1e30f, -1e30f, 0.0f}) in.push_back(v);
    ASSERT_NE(in.size() % 256, 0u);
    EXPECT_TRUE(sampleBytesMatch(in, 0, 32768.0f));
    EXPECT_TRUE(sampleBytesMatch(in, 1, 32768.0f));
    // Gains that are not a power of two round inexactly before the clip.
    for (float gain : {16384.0f, 0.7f * 32768.0f, 1.25f * 32768.0f, 0.0f})
        EXPECT_TRUE(sampleBytesMatch(in, 0, gain));
}

TEST_F(AudioOutputTest, SetGainChangesTheScaleOfTheNextFill) {
    ASSERT_TRUE(openFake());
    AudioOutput::setGain(0.5f);
    moveCursor(4000 * 4); // 2 x 4000 samples: the ramp reaches 999 / 2000
    ASSERT_TRUE(waitForFrames(4000));
    AudioOutput::lock();
    for (uint32_t k : {1u, 500u, 999u})
        EXPECT_EQ(sampleAt(control, 2 * k), AudioOutput::convertSample(float(k) / 2000.0f, 16384.0f)) << k;
    AudioOutput::unlock();
}

TEST_F(AudioOutputTest, PositionCountsFromTheFirstRenderedByte) {
    ASSERT_TRUE(openFake());
    moveCursor(1000);
    // Nothing rendered yet (the write position is 0): silence is playing.
    int32_t before = static_cast<int32_t>(AudioOutput::position());
    EXPECT_EQ(before, -65536 + 1000);
    moveCursor(4096);
    ASSERT_TRUE(waitForFrames(1024));
    moveCursor(4096 + 100);
    EXPECT_EQ(static_cast<int32_t>(AudioOutput::position()), -65536 + 4096 + 100);
    // A quarter ring or more ahead of the write position: the result holds.
    // (Holding the lock keeps the feeder from catching up in between.)
    AudioOutput::lock();
    uint32_t held = AudioOutput::position();
    moveCursor(4096 + 100 + 16384 + 64);
    EXPECT_EQ(AudioOutput::position(), held);
    AudioOutput::unlock();
}

// A lock that fails drops its chunk, and the feeder carries on from the new
// write position: a lost ring is restored and the chunk is not rendered;
// any other failure renders the chunk and writes nothing. Either way the
// stream position counts the dropped bytes.
TEST_F(AudioOutputTest, FailedLocksDropTheirChunkAndTheCursorsMoveOn) {
    for (DeviceResult failure : {DeviceResult::BufferLost, DeviceResult::Failed}) {
        const bool lost = failure == DeviceResult::BufferLost;
        SCOPED_TRACE(lost ? "ring lost" : "other failure");
        control.lockFailures = 0;
        control.restores = 0;
        source.frames = 0;
        source.calls = 0;
        source.nextSample = 0;
        moveCursor(0);
        ASSERT_TRUE(openFake());
        {
            std::lock_guard<std::mutex> guard(control.mutex);
            control.lockFailures = 1;
            control.lockFailure = failure;
            control.cursor = 4096 + 7;
        }
        // Wait until the failed lock has been made.
        auto lockCalls = [&] {
            std::lock_guard<std::mutex> guard(control.mutex);
            return control.lockCalls;
        };
        for (int i = 0; i < 200 && lockCalls() < 2; ++i) {
            AudioOutput::wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        {
            HeldOutputLock held; // the feeder is idle while we look
            EXPECT_EQ(source.frames.load(), lost ? 0u : 1024u);
            EXPECT_EQ(control.restores, lost ? 1 : 0);
            uint32_t written = 0;
            for (uint32_t b = 0; b < 4096; ++b) written += control.ring[b] != 0;
            EXPECT_EQ(written, 0u);
            // The position counts the dropped chunk as played stream.
            moveCursor(4096 + 100);
            EXPECT_EQ(static_cast<int32_t>(AudioOutput::position()), -65536 + 4096 + 100);
        }

        // The next fill starts at byte 4096 with the source's next samples.
        moveCursor(8192);
        EXPECT_TRUE(waitForFrames(lost ? 1024 : 2048));
        {
            HeldOutputLock held;
            const uint32_t first = lost ? 0 : 2048; // first stream sample of this chunk
            for (uint32_t k : {0u, 1u, 999u, 2047u}) {
                const float x = float((first + k) % 1000) / 2000.0f;
                EXPECT_EQ(sampleAt(control, 4096 + 2 * k), AudioOutput::convertSample(x, 32768.0f)) << k;
            }
            EXPECT_EQ(control.lastRegions.first, control.ring + 4096);
            EXPECT_EQ(control.lastRegions.firstBytes, 4096u);
        }
        AudioOutput::close();
        control.deleted = false;
        control.lockCalls = 0;
        std::memset(control.ring, 0, sizeof control.ring);
    }
}

// After exactly one ring of rendered bytes the stream position is 0 when the
// play cursor stands at the write position; it moves while the cursor is
// less than a quarter ring past it and holds from a quarter ring on.
TEST_F(AudioOutputTest, PositionAtAFullRing) {
    ASSERT_TRUE(openFake());
    moveCursor(32768);
    ASSERT_TRUE(waitForFrames(32768 / 4));
    moveCursor(0); // wrapped: the second half of the ring
    ASSERT_TRUE(waitForFrames(65536 / 4));
    HeldOutputLock held;
    EXPECT_EQ(AudioOutput::position(), 0u);
    moveCursor(16383 & ~3u);
    EXPECT_EQ(AudioOutput::position(), 16380u);
    moveCursor(16384);
    EXPECT_EQ(AudioOutput::position(), 16380u); // a quarter ring ahead: held
    moveCursor(65535);
    EXPECT_EQ(static_cast<int32_t>(AudioOutput::position()), 16380); // cursor behind the write position: held
}

TEST_F(AudioOutputTest, CloseIsHarmlessTwiceAndAfterAFailedOpen) {
    ASSERT_TRUE(openFake());
    AudioOutput::close();
    EXPECT_TRUE(control.deleted);
    AudioOutput::close();

    FakeControl failing;
    failing.failPlay = true;
    EXPECT_FALSE(AudioOutput::openDevice(new FakeDevice(failing), RampSource::render, &source));
    EXPECT_TRUE(failing.deleted);
    AudioOutput::close();
    EXPECT_FALSE(AudioOutput::openDevice(nullptr, RampSource::render, &source));
    AudioOutput::close();
}

// A ring device that plays whatever the test lets it have, in one go at the
// next cursor read, as the ALSA device hands the ring on in large chunks.
class ChunkedRingDevice : public RingDevice {
  public:
    ChunkedRingDevice(std::mutex& m, std::vector<uint8_t>& h, uint32_t& d) : mutex(m), heard(h), due(d) {}

  protected:
    void catchUp() override {
        std::lock_guard<std::mutex> guard(mutex);
        while (due > 0) {
            uint32_t contiguous = 0;
            const uint8_t* bytes = pending(contiguous);
            const uint32_t n = due < contiguous ? due : contiguous;
            heard.insert(heard.end(), bytes, bytes + n);
            advance(n);
            due -= n;
        }
    }

  private:
    std::mutex& mutex;
    std::vector<uint8_t>& heard;
    uint32_t& due;
};

// Whatever sizes the device plays in (here up to 3/4 of the ring, across the
// ring's end, and not in 32-byte steps), it hands on the silent first ring
// and then the rendered stream, every byte once and in order.
TEST(AudioOutputDevice, LargeUnevenChunksHandOnTheStreamInOrder) {
    std::mutex mutex;
    std::vector<uint8_t> heard;
    uint32_t due = 0;
    RampSource source;
    ASSERT_TRUE(
        AudioOutput::openDevice(new ChunkedRingDevice(mutex, heard, due), RampSource::render, &source));
    const uint32_t chunks[] = {35280, 4, 49152, 1764, 35280, 12, 28, 35280, 17640, 49152, 35280};
    uint32_t played = 0;
    for (uint32_t bytes : chunks) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            due = bytes;
        }
        played += bytes;
        // The fill after the read writes everything behind the cursor, in 32-byte steps.
        const uint32_t rendered = played / 32 * 32 / 4;
        bool filled = false;
        for (int i = 0; i < 400 && !filled; ++i) {
            AudioOutput::wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            HeldOutputLock held;
            filled = source.frames.load() == rendered;
        }
        ASSERT_TRUE(filled) << "after " << played << " bytes: " << source.frames.load() << " frames";
    }
    AudioOutput::close();

    ASSERT_EQ(heard.size(), played);
    for (uint32_t b = 0; b < deviceRingBytes; ++b) ASSERT_EQ(heard[b], 0) << b;
    // Stream sample k: round((k % 1000) / 2000 x 32768), little-endian.
    for (uint32_t k = 0; deviceRingBytes + 2 * k + 1 < heard.size(); ++k) {
        const int32_t expected = int32_t(std::lrint(double(k % 1000) / 2000.0 * 32768.0));
        const int16_t got = int16_t(heard[deviceRingBytes + 2 * k] | heard[deviceRingBytes + 2 * k + 1] << 8);
        ASSERT_EQ(got, expected) << "stream sample " << k;
    }
}

TEST(AudioOutputDevice, NullDeviceAdvancesWithTheClock) {
    RampSource source;
    ASSERT_TRUE(AudioOutput::open(RampSource::render, &source, nullptr, "null"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint32_t frames = source.frames.load();
    AudioOutput::close();
    // About 200 ms at 44100 Hz, less the last fill period; generous bounds for a busy machine.
    EXPECT_GT(frames, 4000u);
    EXPECT_LT(frames, 16384u);
    EXPECT_FALSE(AudioOutput::open(RampSource::render, &source, nullptr, "no-such-device"));
}

} // namespace
