// The one place where the Windows platform sources take in the system headers,
// trimmed to what they use, so that no macro such as min or max leaks into
// our own code.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {} // namespace platform
