// The part every Linux device shares: our own 64 KiB ring in memory, a play
// cursor that a device thread advances as it hands the ring's audio on, and
// the region locking the audio output writes through.
//
// The output writes only behind the cursor and the device thread reads only
// at and ahead of it, so they never touch the same bytes; the ring's mutex,
// taken by unlock and around each read, orders one ring's writes before the
// next ring's reads.
#pragma once

#include "platform/AudioDevice.h"

#include <atomic>
#include <mutex>
#include <thread>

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
    uint8_t ring[deviceRingBytes];
    std::mutex ringMutex;
    std::atomic<uint32_t> cursor{0};
    std::atomic<bool> lost{false};
    std::atomic<bool> stopFlag{false};
    std::thread thread;
};
