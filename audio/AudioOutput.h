// The streaming audio output: an endless stream of stereo audio on the sound
// device, drawn from a render callback.
//
// There is one output per process, so its state is static. The device plays a
// looping 64 KiB ring of 16-bit stereo (16384 frames, about 371.5 ms); a feeder
// thread of the output's own wakes every 21 ms (or at once on wake()), asks the
// callback for exactly the frames the device has played since the last fill,
// converts them to 16 bits and writes them in behind the play cursor. Every
// written byte is thus heard about one ring later, and the first ring the
// device plays is the silence written by open.
//
// The callback runs on the feeder thread with the output's lock held; a client
// that changes what the callback reads takes the same lock (lock/unlock), and
// the callback itself may take it again.
#pragma once

#include <cstdint>

namespace platform {
class AudioDevice;
}

namespace audio {

using platform::AudioDevice;

// Writes exactly `frames` interleaved stereo frames (left first, full scale
// +-1.0) into `buffer`. `frames` is a multiple of 8 from 8 to 16376.
using RenderCallback = void (*)(void* context, float* buffer, uint32_t frames);

struct AudioOutput {
    // Scale from float samples to 16-bit values after open.
    static constexpr float defaultGain = 32768.0f;
    // Converted samples are clipped to +-clipLimit.
    static constexpr int32_t clipLimit = 32600;
    static constexpr uint32_t ringBytes = 65536;
    static constexpr uint32_t fillPeriodMs = 21;

    // Opens the system's default device and starts streaming. False (with the
    // output closed again) when the device cannot be opened or started.
    static bool open(RenderCallback callback, void* context, void* window);

    // The same on a named device (see openAudioDevice: "default", "null",
    // "wav:FILE").
    static bool open(RenderCallback callback, void* context, void* window, const char* deviceName);

    // The same on a device the caller made (tests use a fake one). The output
    // owns the device from here on, also when opening fails.
    static bool openDevice(AudioDevice* device, RenderCallback callback, void* context);

    // Ends the feeder thread and releases the device. Harmless twice, and
    // after a failed open.
    static void close();

    // The byte now being played within the rendered stream, counted from its
    // first rendered byte; negative (read as signed) while the silent first
    // ring plays.
    static uint32_t position();

    // Scale becomes level x 32768.
    static void setGain(float level);

    // Makes the feeder thread fill at once.
    static void wake();

    static void lock();
    static void unlock();

    // The conversion the output applies to every sample: x x gain rounded to
    // the nearest integer (ties to even), clipped to +-32600.
    static int16_t convertSample(float x, float gain);

    // Converts `count` samples into signed 16-bit little-endian bytes.
    static void convertSamples(const float* in, uint32_t count, float gain, uint8_t* out);
};

} // namespace audio
