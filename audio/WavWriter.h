// A small writer of RIFF/WAVE files: 16-bit integer or 32-bit float PCM,
// any channel count and rate. The header is written at open with unknown
// sizes and completed at close, so a file or a pipe both work (on a pipe the
// sizes stay at their "as long as the stream" maximum, which readers accept).
// It serves the capture device and the render tool's fallback when no
// sound-file library is built in.
#pragma once

#include <cstdint>
#include <cstdio>

namespace audio {

class WavWriter {
  public:
    enum class Encoding { Int16, Float32 };

    WavWriter() = default;
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Opens `path` for writing ("-" is standard output). False on failure.
    bool open(const char* path, uint32_t sampleRate, uint16_t channels, Encoding encoding);

    // Writes raw little-endian sample bytes (whole frames).
    bool writeBytes(const void* data, size_t bytes);

    // Writes float samples as 32-bit little-endian floats (Float32 files).
    bool writeFloats(const float* samples, size_t count);

    // Completes the header and closes. True when everything was written.
    bool close();

    bool isOpen() const { return file != nullptr; }

  private:
    bool writeHeader(uint32_t dataBytes);

    std::FILE* file = nullptr;
    bool ownsFile = false;
    bool failed = false;
    uint32_t rate = 0;
    uint16_t channelCount = 0;
    Encoding encoding = Encoding::Int16;
    uint64_t dataBytes = 0;
};

} // namespace audio
