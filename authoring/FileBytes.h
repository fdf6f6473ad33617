// Whole files in and out of memory for the authoring code and songtool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace authoring {

// Reads a whole regular input file (readInputFile: size limit, no devices or
// folders) into memory; throws AuthoringError naming it on failure.
std::vector<uint8_t> readFileBytes(const std::string& path);
// Writes (or replaces) a file; throws AuthoringError naming it on failure.
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace authoring
