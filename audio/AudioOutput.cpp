#include "audio/AudioOutput.h"

#include "dsp/Numeric.h"
#include "platform/AudioDevice.h"
#include "platform/PlatformThread.h"
#include "platform/RecursiveLock.h"
#include "platform/WakeEvent.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace audio {

using namespace dsp;
using namespace platform;

namespace {

constexpr uint32_t stagingFrames = 16384;
constexpr uint32_t startPosition = 0xFFFF0000u; // -65536: the silent first ring
constexpr uint32_t chunkAlignment = 32;         // 8 frames
constexpr uint32_t positionWindow = 16384;
constexpr uint32_t closeWaitMs = 1000;

// A ring that stays lost would keep the thread in the restore-and-retry loop
// forever, deaf to the stop flag. After this many restores in one fill the
// thread gives the cycle up and tries again after its next wait.
constexpr int maxRestoresPerFill = 8;

struct OutputState {
    AudioDevice* device;
    RenderCallback callback;
    void* context;
    float gain;
    std::atomic<bool> stopFlag;
    PlatformThread thread;
    WakeEvent wakeEvent;
    DeviceRegions regions;
    uint32_t playCursor;
    uint32_t writePos;
    uint32_t totalBytes;
    uint32_t lastPosition;
    float staging[stagingFrames * 2];
};

OutputState state;

RecursiveLock& outputLock() {
    static RecursiveLock lock;
    return lock;
}

void clearState() {
    state.device = nullptr;
    state.callback = nullptr;
    state.context = nullptr;
    state.gain = 0.0f;
    state.stopFlag.store(false);
    state.regions = DeviceRegions{};
    state.playCursor = 0;
    state.writePos = 0;
    state.totalBytes = 0;
    state.lastPosition = 0;
    std::memset(state.staging, 0, sizeof state.staging);
}

// Reads the play cursor, restoring a lost ring up to the remaining budget.
bool readPlayCursor(uint32_t& cursor, int& restores) {
    DeviceResult result = state.device->getPlayCursor(cursor);
    while (result == DeviceResult::BufferLost && restores < maxRestoresPerFill) {
        ++restores;
        state.device->restore();
        result = state.device->getPlayCursor(cursor);
    }
    return result == DeviceResult::Ok;
}

void writeRegion(uint8_t* region, uint32_t bytes, const float* samples) {
    AudioOutput::convertSamples(samples, bytes / 2, state.gain, region);
}

// One fill: everything between the last write position and the play cursor.
void fill() {
    int restores = 0;
    for (;;) {
        uint32_t cursor = 0;
        if (!readPlayCursor(cursor, restores)) return;
        state.playCursor = cursor;
        uint32_t target = cursor & ~(chunkAlignment - 1);
        int32_t n = static_cast<int32_t>(target) - static_cast<int32_t>(state.writePos);
        if (n == 0) return;
        if (n < 0) n += static_cast<int32_t>(AudioOutput::ringBytes);
        uint32_t bytes = static_cast<uint32_t>(n);

        state.totalBytes += bytes;
        DeviceResult locked = state.device->lock(state.writePos, bytes, state.regions);
        state.writePos = target;
        if (locked == DeviceResult::BufferLost) {
            // The chunk is lost; the positions have moved on.
            if (restores >= maxRestoresPerFill) return;
            ++restores;
            state.device->restore();
            continue;
        }
        if (locked != DeviceResult::Ok) state.regions = DeviceRegions{};

        uint32_t frames = bytes / 4;
        if (state.callback) {
            state.callback(state.context, state.staging, frames);
        } else {
            std::memset(state.staging, 0, frames * 2 * sizeof(float));
        }

        const DeviceRegions& r = state.regions;
        if (r.first) writeRegion(r.first, r.firstBytes, state.staging);
        if (r.second) writeRegion(r.second, r.secondBytes, state.staging + r.firstBytes / 2);
        if (locked == DeviceResult::Ok) state.device->unlock(r);
        return;
    }
}

void feederThread(void*) {
    for (;;) {
        if (state.stopFlag.load(std::memory_order_acquire)) return;
        state.wakeEvent.wait(AudioOutput::fillPeriodMs);
        state.regions = DeviceRegions{};
        outputLock().enter();
        fill();
        outputLock().leave();
    }
}

// Clears the whole ring to silence.
bool clearRing() {
    DeviceRegions regions;
    if (state.device->lock(0, AudioOutput::ringBytes, regions) != DeviceResult::Ok) return false;
    if (regions.first) std::memset(regions.first, 0, regions.firstBytes);
    if (regions.second) std::memset(regions.second, 0, regions.secondBytes);
    return state.device->unlock(regions) == DeviceResult::Ok;
}

} // namespace

bool AudioOutput::open(RenderCallback callback, void* context, void* window) {
    return open(callback, context, window, nullptr);
}

bool AudioOutput::open(RenderCallback callback, void* context, void* window, const char* deviceName) {
    close();
    AudioDevice* device = openAudioDevice(deviceName, window);
    if (!device) return false;
    return openDevice(device, callback, context);
}

bool AudioOutput::openDevice(AudioDevice* device, RenderCallback callback, void* context) {
    close(); // a second open would otherwise lose the running thread and device
    clearState();
    state.callback = callback;
    state.context = context;
    state.device = device;
    if (!device) return false;

    if (!clearRing()) {
        close();
        return false;
    }
    state.totalBytes = startPosition;
    state.lastPosition = startPosition;
    state.wakeEvent.create();
    if (device->play() != DeviceResult::Ok) {
        close();
        return false;
    }
    state.gain = defaultGain;
    if (state.thread.start(feederThread, nullptr)) state.thread.raisePriority();
    return true;
}

void AudioOutput::close() {
    state.stopFlag.store(true, std::memory_order_release);
    if (state.thread.started()) {
        if (state.wakeEvent.created()) state.wakeEvent.signal();
        // Releasing the device under a live thread would race with its fill,
        // so after the usual second the wait goes on until the thread is gone;
        // with the bounded restore loop it ends within one fill.
        state.thread.waitForEnd(closeWaitMs);
        state.thread.release();
    }
    state.wakeEvent.destroy();
    outputLock().enter();
    delete state.device;
    state.device = nullptr;
    outputLock().leave();
}

uint32_t AudioOutput::position() {
    outputLock().enter();
    uint32_t cursor = 0;
    if (state.device && state.device->getPlayCursor(cursor) == DeviceResult::Ok) {
        int32_t d = static_cast<int32_t>(cursor) - static_cast<int32_t>(state.writePos);
        if (d < 0) d += static_cast<int32_t>(ringBytes);
        if (static_cast<uint32_t>(d) < positionWindow)
            state.lastPosition = state.totalBytes + static_cast<uint32_t>(d);
    }
    uint32_t result = state.lastPosition;
    outputLock().leave();
    return result;
}

void AudioOutput::setGain(float level) {
    outputLock().enter();
    state.gain = level * 32768.0f;
    outputLock().leave();
}

void AudioOutput::wake() {
    if (state.wakeEvent.created()) state.wakeEvent.signal();
}

void AudioOutput::lock() {
    outputLock().enter();
}

void AudioOutput::unlock() {
    outputLock().leave();
}

// The clip is taken on the scaled float, before the rounding: rounding first
// would send anything beyond the 32-bit range (and NaN) to -2^31, so a
// positive overload came out at full negative scale. For every value inside
// the clip the result is the same either way. NaN becomes silence.
int16_t AudioOutput::convertSample(float x, float gain) {
    const float y = x * gain;
    if (y != y) return 0;
    if (y >= float(clipLimit)) return clipLimit;
    if (y <= float(-clipLimit)) return -clipLimit;
    return static_cast<int16_t>(roundToInt(y));
}

// The same conversion over a whole buffer, in a form the compiler turns into
// vector code. Floating-point comparisons could trap, so the compiler keeps
// them as branches; the clip and the NaN test are therefore made on the
// magnitude's bits, which order like the magnitudes themselves (NaN above
// infinity), and keep the sign. Inside the clip the rounding helper's form for
// small values rounds as roundToInt does, so every byte equals
// convertSample's.
void AudioOutput::convertSamples(const float* in, uint32_t count, float gain, uint8_t* out) {
    constexpr int32_t limitBits = 0x46FEB000; // 32600.0f
    constexpr int32_t infinityBits = 0x7F800000;
    static_assert(float(clipLimit) == 32600.0f);
    constexpr uint32_t blockSamples = 256;
    int16_t block[blockSamples];
    for (uint32_t start = 0; start < count; start += blockSamples) {
        const uint32_t n = count - start < blockSamples ? count - start : blockSamples;
        const float* x = in + start;
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t b = static_cast<int32_t>(floatBits(x[i] * gain));
            int32_t magnitude = b & 0x7FFFFFFF;
            magnitude = magnitude > infinityBits ? 0 : magnitude;
            magnitude = magnitude < limitBits ? magnitude : limitBits;
            const float y = floatFromBits(static_cast<uint32_t>((b & INT32_MIN) | magnitude));
            block[i] = static_cast<int16_t>(roundSmallToInt(y));
        }
        uint8_t* bytes = out + 2 * size_t(start);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes, block, 2 * size_t(n));
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                const uint16_t v = static_cast<uint16_t>(block[i]);
                bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
}

} // namespace audio
