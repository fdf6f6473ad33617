// The checked image loader behind a plain interface, so that a harness that
// uses the authoring types (whose names overlap the player's) can call it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

bool imageAccepted(const std::vector<uint8_t>& image, std::string& error);

} // namespace fuzz
