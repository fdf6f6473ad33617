// A device without sound hardware: its play cursor advances with the steady
// clock at the stream rate. The "null" device discards what it plays; the
// capture device writes it to a 16-bit WAV file, so a test or a user can hear
// (or compare) exactly what the output delivered.
#pragma once

#include "audio/RingDevice.h"
#include "audio/WavWriter.h"

namespace audio {

class ClockDevice : public RingDevice {
  public:
    // With a null path the audio is discarded.
    static ClockDevice* create(const char* capturePath);
    ~ClockDevice() override;

  protected:
    void run() override;

  private:
    ClockDevice() = default;
    WavWriter capture;
    bool capturing = false;
};

} // namespace audio
