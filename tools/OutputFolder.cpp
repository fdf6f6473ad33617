// The check that every command writing a file makes before it starts, so that
// a missing folder gives one clear line instead of a library's message late.
#include "tools/Commands.h"

#include <cstdio>
#include <filesystem>

namespace tools {

void checkOutputFolder(const std::string& path) {
    if (path.empty() || path == "-") return;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) return;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    std::fprintf(stderr, "songtool: %s: the folder %s does not exist\n", path.c_str(),
                 folder.string().c_str());
    throw CLI::RuntimeError(exitBadFile);
}

} // namespace tools
