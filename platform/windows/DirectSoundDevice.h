// The Windows sound device: a looping DirectSound stream buffer of 64 KiB in
// the fixed stream format, on the default device.
//
// Opening follows the device's own order: the device object, the cooperative
// level (priority, so that the primary buffer's format may be set) for the
// given window, the primary buffer, the stream buffer. The stream buffer asks
// for the precise play cursor and keeps playing when our window loses the
// focus. Everything the output does afterwards maps one to one onto the
// buffer's methods.
#pragma once

#include "platform/AudioDevice.h"

struct IDirectSound;
struct IDirectSoundBuffer;

namespace platform {

class DirectSoundDevice final : public AudioDevice {
  public:
    // Null when the device or either buffer cannot be had.
    static DirectSoundDevice* open(void* window);
    ~DirectSoundDevice() override;

    DeviceResult play() override;
    DeviceResult getPlayCursor(uint32_t& cursor) override;
    DeviceResult lock(uint32_t offset, uint32_t bytes, DeviceRegions& regions) override;
    DeviceResult unlock(const DeviceRegions& regions) override;
    DeviceResult restore() override;

  private:
    DirectSoundDevice() = default;

    IDirectSound* device = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSoundBuffer* stream = nullptr;
    bool playing = false;
};

} // namespace platform
