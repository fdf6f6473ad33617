#include "audio/ClockDevice.h"

#include <chrono>
#include <thread>

namespace audio {

namespace {

constexpr uint32_t chunkBytes = 4096;
constexpr auto tickPeriod = std::chrono::milliseconds(5);

} // namespace

ClockDevice* ClockDevice::create(const char* capturePath) {
    ClockDevice* device = new ClockDevice;
    if (capturePath) {
        if (!device->capture.open(capturePath, platform::deviceSampleRate, platform::deviceChannels,
                                  WavWriter::Encoding::Int16)) {
            delete device;
            return nullptr;
        }
        device->capturing = true;
    }
    return device;
}

ClockDevice::~ClockDevice() {
    stopThread();
    capture.close();
}

void ClockDevice::run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    uint64_t playedFrames = 0;
    uint8_t chunk[chunkBytes];
    while (!stopping()) {
        std::this_thread::sleep_for(tickPeriod);
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        uint64_t dueFrames = static_cast<uint64_t>(elapsed) * platform::deviceSampleRate / 1000000;
        while (playedFrames < dueFrames && !stopping()) {
            uint64_t frames = dueFrames - playedFrames;
            if (frames > chunkBytes / platform::deviceBytesPerFrame)
                frames = chunkBytes / platform::deviceBytesPerFrame;
            uint32_t bytes = static_cast<uint32_t>(frames) * platform::deviceBytesPerFrame;
            if (capturing) {
                peek(chunk, bytes);
                capture.writeBytes(chunk, bytes);
            }
            advance(bytes);
            playedFrames += frames;
        }
    }
}

} // namespace audio
