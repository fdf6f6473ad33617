// The part every Linux device shares: our own 64 KiB ring in memory, a play
// cursor, and the region locking the audio output writes through.
//
// The device has no thread of its own. Reading the play cursor first lets the
// device catch up with the time that passed: it hands the ring's audio from
// the cursor on to where it goes (the sound system, a file, nowhere) and
// moves the cursor past what it handed on. The audio output reads the cursor
// at every fill, so the ring is passed on from the same wake-up that refills
// it, and a device may hand on large chunks at a time while the output still
// fills every period. All calls come from the output's lock holder, one at a
// time, so lock hands out the ring itself.
#pragma once

#include "platform/AudioDevice.h"

#include <cstdint>

namespace audio {

using platform::AudioDevice;
using platform::DeviceRegions;
using platform::DeviceResult;

class RingDevice : public AudioDevice {
  public:
    RingDevice();

    DeviceResult play() override;
    DeviceResult getPlayCursor(uint32_t& cursor) override;
    DeviceResult lock(uint32_t offset, uint32_t bytes, DeviceRegions& regions) override;
    DeviceResult unlock(const DeviceRegions& regions) override;
    DeviceResult restore() override;

  protected:
    // Called by play(): the device starts its clock. False: it cannot play.
    virtual bool start() { return true; }

    // Hands on what the device has played since the last call (using
    // pending() and advance()); may mark the ring lost.
    virtual void catchUp() = 0;

    // Called by restore() while the device is lost.
    virtual bool recover() { return true; }

    // The bytes from the play cursor to the ring's end, and their count.
    const uint8_t* pending(uint32_t& contiguousBytes) const;

    // Moves the play cursor on by `bytes`.
    void advance(uint32_t bytes);

    void markLost() { lost = true; }
    bool playing() const { return started; }

  private:
    uint8_t ring[platform::deviceRingBytes];
    uint32_t cursor = 0;
    bool lost = false;
    bool started = false;
};

} // namespace audio
