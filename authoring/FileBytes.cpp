/*
 * Turns failed reads and writes of whole files into an AuthoringError whose text starts with the
 * path.
 */
#include "authoring/FileBytes.h"

#include "authoring/InputFile.h"
#include "authoring/SongData.h"

#include <cstdio>
#include <fstream>

namespace authoring {

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::string error;
    std::vector<uint8_t> bytes;
    if (!readInputFile(path, bytes, error)) throw AuthoringError(path + ": " + error);
    return bytes;
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw AuthoringError(path + ": cannot create the file");
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffered bytes and sets the stream's fail state if that goes wrong, so
    // the test below also catches a late error such as a full disk.
    out.close();
    if (!out) {
        std::remove(path.c_str()); // no half-written file left behind
        throw AuthoringError(path + ": write error");
    }
}

} // namespace authoring
