// A device without sound hardware: its play cursor advances with the steady
// clock at the stream rate (brought up to date whenever it is read). The
// "null" device discards what it plays; the capture device writes it to a
// 16-bit WAV file, so a test or a user can hear (or compare) exactly what the
// output delivered.
#pragma once

#include "audio/RingDevice.h"
#include "audio/WavWriter.h"

#include <chrono>

namespace audio {

class ClockDevice : public RingDevice {
  public:
    // With a null path the audio is discarded.
    static ClockDevice* create(const char* capturePath);
    ~ClockDevice() override;

  protected:
    bool start() override;
    void catchUp() override;

  private:
    using Clock = std::chrono::steady_clock;
    ClockDevice() = default;
    WavWriter capture;
    bool capturing = false;
    Clock::time_point startTime;
    uint64_t playedFrames = 0;
};

} // namespace audio
