#include "audio/RingDevice.h"

#include <cstring>

RingDevice::RingDevice() {
    std::memset(ring, 0, sizeof ring);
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
        thread = std::thread([this] { run(); });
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
        regions.first = ring + offset;
        regions.firstBytes = bytes;
    } else {
        regions.first = ring + offset;
        regions.firstBytes = first;
        regions.second = ring;
        regions.secondBytes = bytes - first;
    }
    return DeviceResult::Ok;
}

DeviceResult RingDevice::unlock(const DeviceRegions&) {
    // Publishes what was written to the device thread's next reads.
    std::lock_guard<std::mutex> guard(ringMutex);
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
