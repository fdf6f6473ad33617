#pragma once
// Parses the TOML of a patch file or a song.toml. Errors come back as an
// AuthoringError naming the file, line and column. Before the parser sees the
// text, keys are checked to nest no deeper than maxKeyDepth: a table nested
// thousands deep parses fine but is taken apart recursively, which runs out of
// stack on a small (1 MB) thread stack.

#include "authoring/SongData.h"

#include <toml++/toml.h>

#include <string>

namespace authoring {

// The most dot-separated parts one key or table header may have.
inline constexpr int maxKeyDepth = 32;

toml::table parseTomlText(const std::string& text, const std::string& origin);

} // namespace authoring
