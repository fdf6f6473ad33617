// The system's default output through ALSA (on desktops "default" reaches the
// sound server). A device thread writes the ring to the PCM one period at a
// time and moves the play cursor past what the PCM accepted; the PCM's own
// blocking paces it in real time. Underruns are recovered on the spot; a PCM
// that fails for good marks the ring lost, and restore() asks the thread to
// open it again.
#pragma once

#include "audio/RingDevice.h"

#include <atomic>

typedef struct _snd_pcm snd_pcm_t;

namespace platform {

class AlsaDevice : public audio::RingDevice {
  public:
    // Null when the PCM cannot be opened with the stream format.
    static AlsaDevice* create(const char* pcmName);
    ~AlsaDevice() override;

  protected:
    void run() override;
    bool recover() override;

  private:
    AlsaDevice() = default;
    bool openPcm();
    void closePcm();

    const char* name = "default";
    snd_pcm_t* pcm = nullptr;
    uint32_t periodFrames = 0;
    std::atomic<bool> reopenRequested{false};
};

} // namespace platform
