/*
 * Keeps the play cursor and the started and lost flags behind the device calls; once the ring is
 * marked lost, cursor reads and locks return BufferLost until a restore succeeds.
 */
#include "audio/RingDevice.h"

#include <cstring>
#include <initializer_list>

namespace audio {

using namespace platform;

RingDevice::RingDevice() {
    std::memset(ring, 0, sizeof ring);
}

DeviceResult RingDevice::play() {
    if (started) return DeviceResult::Ok;
    if (!start()) return DeviceResult::Failed;
    started = true;
    return DeviceResult::Ok;
}

DeviceResult RingDevice::getPlayCursor(uint32_t& position) {
    // Catching up may itself mark the ring lost, so the flag is tested again before the cursor is
    // given out.
    if (!lost && started) catchUp();
    if (lost) return DeviceResult::BufferLost;
    position = cursor;
    return DeviceResult::Ok;
}

DeviceResult RingDevice::lock(uint32_t offset, uint32_t bytes, DeviceRegions& regions) {
    regions = DeviceRegions{};
    if (lost) return DeviceResult::BufferLost;
    if (offset >= deviceRingBytes || bytes > deviceRingBytes) return DeviceResult::Failed;
    // A span past the ring's end is split: with 65536 bytes, offset 65504 and 96 bytes give 32 at
    // the end and 64 at the start.
    const uint32_t first = deviceRingBytes - offset;
    regions.first = ring + offset;
    regions.firstBytes = bytes <= first ? bytes : first;
    if (bytes > first) {
        regions.second = ring;
        regions.secondBytes = bytes - first;
    }
    return DeviceResult::Ok;
}

DeviceResult RingDevice::unlock(const DeviceRegions& regions) {
    // The samples already sit in the ring, so nothing is copied; only the start pointers are
    // checked, and null passes.
    for (const uint8_t* start : {regions.first, regions.second})
        if (start != nullptr && (start < ring || start >= ring + deviceRingBytes))
            return DeviceResult::Failed;
    return DeviceResult::Ok;
}

DeviceResult RingDevice::restore() {
    if (!lost) return DeviceResult::Ok;
    if (!recover()) return DeviceResult::Failed;
    lost = false;
    return DeviceResult::Ok;
}

const uint8_t* RingDevice::pending(uint32_t& contiguousBytes) const {
    contiguousBytes = deviceRingBytes - cursor;
    return ring + cursor;
}

void RingDevice::advance(uint32_t bytes) {
    cursor = (cursor + bytes) % deviceRingBytes;
}

} // namespace audio
