/*
 * Writes stereo audio through one of two back ends: libsndfile, when it is compiled in and the
 * path is not "-", or the WavWriter. open makes the choice, and a non-null sndfile then routes the
 * writes and the close. They share failed, which is never cleared, so after one short write the
 * later results are false too.
 */
#include "tools/SoundFileWriter.h"

#include <algorithm>
#include <cctype>
#include <vector>

#ifdef SONG_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace tools {

using namespace audio;

namespace {

// Gives the lower-cased text after the last dot, or an empty string. A dot before the last slash
// belongs to a folder: "out.d/song" has no extension, "a/Song.WAV" gives "wav".
std::string extensionOf(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

} // namespace

SoundFileWriter::~SoundFileWriter() {
    close();
}

bool SoundFileWriter::accepts(const std::string& path, Sample sample, std::string& error) {
    // Standard output has no extension to judge, and open sends it to the WavWriter, which is
    // given either sample format.
    if (path == "-") return true;
    std::string ext = extensionOf(path);
    if (ext == "wav") return true;
#ifdef SONG_HAVE_SNDFILE
    if (ext == "flac") {
        if (sample == Sample::Float32) {
            error = "FLAC holds integer samples only; use --format s16";
            return false;
        }
        return true;
    }
    if (ext == "ogg") return true;
    error = "unknown file type '" + ext + "' (use .wav, .flac or .ogg)";
#else
    (void)sample;
    error = "this build writes .wav files only";
#endif
    return false;
}

bool SoundFileWriter::open(const std::string& path, uint32_t rate, Sample sample, std::string& error) {
    // Because accepts runs here as well, the last else of the format choice below can only mean
    // WAV.
    if (!accepts(path, sample, error)) return false;
    std::string ext = extensionOf(path);
#ifdef SONG_HAVE_SNDFILE
    if (path != "-") {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = 2;
        if (ext == "flac") {
            info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        } else if (ext == "ogg") {
            info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        } else {
            info.format = SF_FORMAT_WAV | (sample == Sample::Int16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
        }
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file) {
            error = sf_strerror(nullptr);
            return false;
        }
        sndfile = file;
        return true;
    }
#endif
    (void)ext;
    auto encoding = sample == Sample::Int16 ? WavWriter::Encoding::Int16 : WavWriter::Encoding::Float32;
    if (!wav.open(path.c_str(), rate, 2, encoding)) {
        error = "cannot write the file";
        return false;
    }
    return true;
}

bool SoundFileWriter::writeInt16(const uint8_t* bytes, uint32_t frames) {
#ifdef SONG_HAVE_SNDFILE
    if (sndfile) {
        std::vector<short> samples(2 * size_t(frames));
        // Joins the low byte first whatever the host's byte order: bytes 0x34, 0x12 become 0x1234.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<short>(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
        if (sf_writef_short(static_cast<SNDFILE*>(sndfile), samples.data(), frames) != sf_count_t(frames))
            failed = true;
        return !failed;
    }
#endif
    // A stereo frame is two 16-bit samples, hence 4 bytes.
    if (!wav.writeBytes(bytes, 4 * size_t(frames))) failed = true;
    return !failed;
}

bool SoundFileWriter::writeFloat(const float* samples, uint32_t frames) {
#ifdef SONG_HAVE_SNDFILE
    if (sndfile) {
        if (sf_writef_float(static_cast<SNDFILE*>(sndfile), samples, frames) != sf_count_t(frames))
            failed = true;
        return !failed;
    }
#endif
    if (!wav.writeFloats(samples, 2 * size_t(frames))) failed = true;
    return !failed;
}

// The destructor calls this again after an explicit close, so sndfile is set to null and wav is
// closed only while open. Call it explicitly to learn of a failure, since the destructor drops the
// result.
bool SoundFileWriter::close() {
#ifdef SONG_HAVE_SNDFILE
    if (sndfile) {
        if (sf_close(static_cast<SNDFILE*>(sndfile)) != 0) failed = true;
        sndfile = nullptr;
    }
#endif
    if (wav.isOpen() && !wav.close()) failed = true;
    return !failed;
}

} // namespace tools
