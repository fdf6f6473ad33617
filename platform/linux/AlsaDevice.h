// The system's default output through ALSA (on desktops "default" reaches the
// sound server). It has no thread of its own: whenever the audio output reads
// the play cursor, the device writes the ring's audio from the cursor on into
// the PCM, as much as the PCM has room for, and moves the cursor past what
// the PCM accepted. The PCM's own clock thus paces the ring. Underruns are
// recovered on the spot; a PCM that fails for good marks the ring lost, and
// restore() opens it again.
#pragma once

#include "audio/RingDevice.h"

#include <chrono>

typedef struct _snd_pcm snd_pcm_t;

namespace platform {

class AlsaDevice : public audio::RingDevice {
  public:
    // Null when the PCM cannot be opened with the stream format.
    static AlsaDevice* create(const char* pcmName);
    ~AlsaDevice() override;

  protected:
    void catchUp() override;
    bool recover() override;

  private:
    AlsaDevice() = default;
    bool openPcm();
    void closePcm();
    void fail();

    const char* name = "default";
    snd_pcm_t* pcm = nullptr;
    uint32_t bufferFrames = 0;
    std::chrono::steady_clock::time_point lastReopen{};
    std::chrono::steady_clock::time_point clockStart{};
    uint64_t handedFrames = 0; // since the first write
};

} // namespace platform
