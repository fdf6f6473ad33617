#include "authoring/InputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace authoring {

bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    // Only regular files: a folder cannot be read, a pipe may block for
    // ever and a device such as /dev/zero never ends.
    std::error_code status;
    const std::filesystem::file_status kind = std::filesystem::status(path, status);
    if (status) {
        error = status.message();
        return false;
    }
    if (std::filesystem::is_directory(kind)) {
        error = "is a folder, not a file";
        return false;
    }
    if (!std::filesystem::is_regular_file(kind)) {
        error = "not a regular file";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    // The limit is checked while reading, so a file that grows meanwhile is caught too.
    bytes.clear();
    char chunk[65536];
    size_t got = 0;
    bool tooLarge = false;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (bytes.size() + got > maxInputFileSize) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (tooLarge) {
        error = "larger than " + std::to_string(maxInputFileSize / (1024 * 1024)) + " MiB";
        return false;
    }
    if (failed) {
        error = "read error";
        return false;
    }
    return true;
}

} // namespace authoring
