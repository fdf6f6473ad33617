// The part every Linux device shares: our own 64 KiB ring in memory, a play
// cursor that a device thread advances as it hands the ring's audio on, and
// the region locking the audio output writes through.
//
// The output does not write into the ring itself: lock hands out regions of a
// staging copy, and unlock copies them into the ring under the ring's mutex,
// which the device thread also holds for each read. After an underrun the
// device thread reads where the output is writing; with the staging copy the
// two never touch the same bytes at the same time, and a read sees either
// the old or the new chunk, never half of one.
#pragma once

#include "platform/AudioDevice.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace audio {

using platform::AudioDevice;
using platform::DeviceRegions;
using platform::DeviceResult;

class RingDevice : public AudioDevice {
  public:
    RingDevice();
    ~RingDevice() override;

    DeviceResult play() override;
    DeviceResult getPlayCursor(uint32_t& cursor) override;
    DeviceResult lock(uint32_t offset, uint32_t bytes, DeviceRegions& regions) override;
    DeviceResult unlock(const DeviceRegions& regions) override;
    DeviceResult restore() override;

  protected:
    // The device thread's work until stopping() turns true.
    virtual void run() = 0;

    // Called by restore() on the caller's thread while the device is lost.
    virtual bool recover() { return true; }

    // Copies `bytes` bytes of the ring from the play cursor into `out`
    // without moving the cursor.
    void peek(uint8_t* out, uint32_t bytes);

    // Moves the play cursor on by `bytes`.
    void advance(uint32_t bytes);

    void markLost() { lost.store(true, std::memory_order_release); }
    bool stopping() const { return stopFlag.load(std::memory_order_acquire); }

    // Ends the device thread. Subclasses call it in their destructor, before
    // the members the thread uses go away.
    void stopThread();

  private:
    uint8_t ring[platform::deviceRingBytes];
    uint8_t staging[platform::deviceRingBytes]; // what lock hands out; the output thread's alone
    std::mutex ringMutex;
    std::atomic<uint32_t> cursor{0};
    std::atomic<bool> lost{false};
    std::atomic<bool> stopFlag{false};
    std::thread thread;
};

} // namespace audio
