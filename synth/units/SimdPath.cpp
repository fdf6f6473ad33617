/*
 * Settles which vector path the kernels take and keeps it in one variable for the whole process.
 * The start value is the best path of processor and build, capped by the environment; later
 * requests pass the support check before they are stored.
 */
#include "synth/units/SimdPath.h"

#include <cstdlib>
#include <cstring>

namespace synth {

namespace {

bool avx2Present() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // may run before the static constructors that would do it
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

SimdPath best() {
    if (avx2Present()) return SimdPath::avx2;
#if defined(__SSE2__)
    return SimdPath::sse2;
#else
    return SimdPath::scalar;
#endif
}

} // namespace

bool simdPathSupported(SimdPath path) {
    switch (path) {
    case SimdPath::scalar:
        return true;
    case SimdPath::sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case SimdPath::avx2:
        return avx2Present();
    }
    return false;
}

namespace {
// Set by a dynamic initializer: a static constructor that runs earlier reads the zero value, which
// is scalar.
SimdPath current = simdPathFromEnvironment();
} // namespace

SimdPath simdPath() {
    return current;
}

// Steps down one enumerator at a time, so their values must stay ordered by demand; scalar is
// supported everywhere and ends the loop.
void setSimdPath(SimdPath path) {
    while (!simdPathSupported(path)) path = static_cast<SimdPath>(static_cast<int32_t>(path) - 1);
    current = path;
}

SimdPath simdPathFromEnvironment() {
    SimdPath path = best();
    if (const char* wanted = std::getenv("SONG_SIMD")) {
        // Only lowers: "avx2" or an unknown word leaves the best path in place.
        if (std::strcmp(wanted, "scalar") == 0 && path > SimdPath::scalar) path = SimdPath::scalar;
        if (std::strcmp(wanted, "sse2") == 0 && path > SimdPath::sse2) path = SimdPath::sse2;
    }
    return path;
}

const char* simdPathName(SimdPath path) {
    switch (path) {
    case SimdPath::scalar:
        return "scalar";
    case SimdPath::sse2:
        return "sse2";
    case SimdPath::avx2:
        return "avx2";
    }
    return "?";
}

} // namespace synth
