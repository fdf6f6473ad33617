// The sound device as the audio output sees it: a looping ring of 16-bit
// stereo audio that the device plays on its own, with a play cursor the output
// can read, regions it can lock to write behind that cursor, and a way to get
// the ring back after the system took it away.
//
// Every platform supplies openAudioDevice; the output never learns which
// device it got. On Windows the ring is a DirectSound stream buffer; on Linux
// it is our own memory that the device hands on to ALSA (or to the clock, or
// to a WAV file) each time the output reads its play cursor. The stream format and the ring size are fixed.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t deviceSampleRate = 44100;
inline constexpr uint32_t deviceChannels = 2;
inline constexpr uint32_t deviceBytesPerFrame = 4; // signed 16-bit little-endian, left first
inline constexpr uint32_t deviceRingBytes = 65536;

enum class DeviceResult {
    Ok,
    BufferLost, // the system took the ring away; restore() may bring it back
    Failed,
};

// The one or two parts of the ring that a lock covers; the second is used
// when the locked range runs past the ring's end (and is null otherwise).
struct DeviceRegions {
    uint8_t* first = nullptr;
    uint32_t firstBytes = 0;
    uint8_t* second = nullptr;
    uint32_t secondBytes = 0;
};

class AudioDevice {
  public:
    virtual ~AudioDevice() = default;

    // Starts the ring playing, looping, from its start.
    virtual DeviceResult play() = 0;

    // The byte offset in the ring that the device plays now.
    virtual DeviceResult getPlayCursor(uint32_t& cursor) = 0;

    // Locks `bytes` bytes of the ring from `offset` (wrapping at its end) for
    // writing. On any result but Ok both region pointers are null.
    virtual DeviceResult lock(uint32_t offset, uint32_t bytes, DeviceRegions& regions) = 0;

    // Hands the written regions back to the device.
    virtual DeviceResult unlock(const DeviceRegions& regions) = 0;

    // Gets a lost ring back (its content is then undefined).
    virtual DeviceResult restore() = 0;
};

// Opens a device with a ring of deviceRingBytes in the fixed stream format,
// not yet playing. `name` chooses it: null or "default" is the system's
// default output; "null" advances with the clock and discards the audio;
// "wav:FILE" advances with the clock and writes what it plays to FILE (a
// 16-bit WAV file). `window` is the platform's window handle for the device's
// cooperative level, possibly null. Returns null when the device cannot be
// opened; the caller deletes what it gets.
AudioDevice* openAudioDevice(const char* name, void* window);

} // namespace platform
