#include "audio/RingDevice.h"

#include "platform/PlatformThread.h"

#include <cstring>
#include <utility>

namespace audio {

using namespace platform;

RingDevice::RingDevice() {
    std::memset(ring, 0, sizeof ring);
    std::memset(staging, 0, sizeof staging);
}

RingDevice::~RingDevice() {
    stopThread();
}

void RingDevice::stopThread() {
    stopFlag.store(true, std::memory_order_release);
    if (thread.joinable()) thread.join();
}

DeviceResult RingDevice::play() {
    if (thread.joinable()) return DeviceResult::Ok;
    try {
        thread = std::thread([this] {
            // It hands the ring on to the sound system: as urgent as the feeder.
            raiseCurrentThreadPriority();
            run();
        });
    } catch (...) {
        return DeviceResult::Failed;
    }
    return DeviceResult::Ok;
}

DeviceResult RingDevice::getPlayCursor(uint32_t& position) {
    if (lost.load(std::memory_order_acquire)) return DeviceResult::BufferLost;
    position = cursor.load(std::memory_order_acquire);
    return DeviceResult::Ok;
}

DeviceResult RingDevice::lock(uint32_t offset, uint32_t bytes, DeviceRegions& regions) {
    regions = DeviceRegions{};
    if (lost.load(std::memory_order_acquire)) return DeviceResult::BufferLost;
    if (offset >= deviceRingBytes || bytes > deviceRingBytes) return DeviceResult::Failed;
    uint32_t first = deviceRingBytes - offset;
    if (bytes <= first) {
        regions.first = staging + offset;
        regions.firstBytes = bytes;
    } else {
        regions.first = staging + offset;
        regions.firstBytes = first;
        regions.second = staging;
        regions.secondBytes = bytes - first;
    }
    return DeviceResult::Ok;
}

DeviceResult RingDevice::unlock(const DeviceRegions& regions) {
    // Publishes what was written to the device thread's next reads.
    std::lock_guard<std::mutex> guard(ringMutex);
    for (const auto& [start, bytes] :
         {std::pair{regions.first, regions.firstBytes}, std::pair{regions.second, regions.secondBytes}}) {
        if (start == nullptr) continue;
        const size_t offset = size_t(start - staging);
        if (offset >= deviceRingBytes || bytes > deviceRingBytes - offset) return DeviceResult::Failed;
        std::memcpy(ring + offset, start, bytes);
    }
    return DeviceResult::Ok;
}

DeviceResult RingDevice::restore() {
    if (!lost.load(std::memory_order_acquire)) return DeviceResult::Ok;
    if (!recover()) return DeviceResult::Failed;
    lost.store(false, std::memory_order_release);
    return DeviceResult::Ok;
}

void RingDevice::peek(uint8_t* out, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(ringMutex);
    uint32_t at = cursor.load(std::memory_order_relaxed);
    uint32_t first = deviceRingBytes - at;
    if (bytes <= first) {
        std::memcpy(out, ring + at, bytes);
    } else {
        std::memcpy(out, ring + at, first);
        std::memcpy(out + first, ring, bytes - first);
    }
}

void RingDevice::advance(uint32_t bytes) {
    uint32_t at = cursor.load(std::memory_order_relaxed);
    cursor.store((at + bytes) % deviceRingBytes, std::memory_order_release);
}

} // namespace audio
