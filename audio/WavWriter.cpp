#include "audio/WavWriter.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstring>

namespace audio {

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t headerBytes = 44;
constexpr uint32_t maxDataBytes = 0xFFFFFFFFu - headerBytes;

} // namespace

bool WavWriter::open(const char* path, uint32_t sampleRate, uint16_t channels, Encoding enc) {
    close();
    if (std::strcmp(path, "-") == 0) {
        file = stdout;
        ownsFile = false;
#ifdef _WIN32
        // Windows opens standard output in text mode, which would put a
        // carriage return before every 0x0A byte of the audio.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    } else {
        file = std::fopen(path, "wb");
        ownsFile = true;
    }
    if (!file) return false;
    rate = sampleRate;
    channelCount = channels;
    encoding = enc;
    dataBytes = 0;
    failed = false;
    // Sizes unknown yet: the maximum, which stream readers take as "to the end".
    return writeHeader(maxDataBytes);
}

bool WavWriter::writeHeader(uint32_t dataSize) {
    uint8_t h[headerBytes];
    uint16_t bytesPerSample = encoding == Encoding::Int16 ? 2 : 4;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, dataSize + headerBytes - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, encoding == Encoding::Int16 ? 1 : 3); // integer PCM or IEEE float
    put16(h + 22, channelCount);
    put32(h + 24, rate);
    put32(h + 28, rate * channelCount * bytesPerSample);
    put16(h + 32, static_cast<uint16_t>(channelCount * bytesPerSample));
    put16(h + 34, static_cast<uint16_t>(bytesPerSample * 8));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataSize);
    if (std::fwrite(h, 1, headerBytes, file) != headerBytes) failed = true;
    return !failed;
}

bool WavWriter::writeBytes(const void* data, size_t bytes) {
    if (!file) return false;
    if (bytes && std::fwrite(data, 1, bytes, file) != bytes) failed = true;
    dataBytes += bytes;
    return !failed;
}

bool WavWriter::writeFloats(const float* samples, size_t count) {
    uint8_t buffer[1024];
    while (count > 0) {
        size_t n = count < sizeof buffer / 4 ? count : sizeof buffer / 4;
        for (size_t i = 0; i < n; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &samples[i], 4);
            put32(buffer + 4 * i, bits);
        }
        if (!writeBytes(buffer, n * 4)) return false;
        samples += n;
        count -= n;
    }
    return !failed;
}

bool WavWriter::close() {
    if (!file) return !failed;
    if (ownsFile) {
        // A file can be completed in place; a longer stream than the format
        // can count keeps the maximum.
        uint32_t size = dataBytes > maxDataBytes ? maxDataBytes : static_cast<uint32_t>(dataBytes);
        if (std::fseek(file, 0, SEEK_SET) == 0) writeHeader(size);
        if (std::fclose(file) != 0) failed = true;
    } else if (std::fflush(file) != 0) {
        failed = true;
    }
    file = nullptr;
    return !failed;
}

} // namespace audio
