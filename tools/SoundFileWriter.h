// Where songtool render puts its audio: a sound file chosen by its extension
// (.wav, .flac, .ogg through libsndfile when the build has it), or a WAV
// stream on standard output for "-". Without libsndfile only WAV is written,
// by the small built-in writer.
#pragma once

#include "audio/WavWriter.h"

#include <cstdint>
#include <string>

namespace tools {

class SoundFileWriter {
  public:
    enum class Sample { Int16, Float32 };

    SoundFileWriter() = default;
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Checks that `path`'s container can hold `sample` before anything is
    // rendered; on refusal `error` says why.
    static bool accepts(const std::string& path, Sample sample, std::string& error);

    bool open(const std::string& path, uint32_t rate, Sample sample, std::string& error);

    // Whole stereo frames: 16-bit little-endian bytes, or floats.
    bool writeInt16(const uint8_t* bytes, uint32_t frames);
    bool writeFloat(const float* samples, uint32_t frames);

    // False when anything failed to be written.
    bool close();

  private:
    audio::WavWriter wav;
    void* sndfile = nullptr; // SNDFILE* when libsndfile writes
    bool failed = false;
};

} // namespace tools
