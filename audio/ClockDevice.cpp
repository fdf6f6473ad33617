/*
 * Turns the time since the start into a number of frames due, then hands ring audio on until that
 * many have gone, writing it to the capture file if one is open.
 */
#include "audio/ClockDevice.h"

namespace audio {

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
    capture.close();
}

bool ClockDevice::start() {
    startTime = Clock::now();
    playedFrames = 0;
    return true;
}

void ClockDevice::catchUp() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - startTime).count();
    // Counted from the start time, not from the last call, so the fraction cut off here never adds
    // up over many calls.
    const uint64_t dueFrames = static_cast<uint64_t>(elapsed) * platform::deviceSampleRate / 1000000;
    // With 4-byte frames, 5 frames due at byte 65528 of a 65536-byte ring go out as 2, then 3 from
    // the ring's start.
    while (playedFrames < dueFrames) {
        uint32_t contiguous = 0;
        const uint8_t* bytes = pending(contiguous);
        uint64_t frames = dueFrames - playedFrames;
        if (frames > contiguous / platform::deviceBytesPerFrame)
            frames = contiguous / platform::deviceBytesPerFrame;
        const uint32_t size = static_cast<uint32_t>(frames) * platform::deviceBytesPerFrame;
        if (capturing) capture.writeBytes(bytes, size);
        advance(size);
        playedFrames += frames;
    }
}

} // namespace audio
