// Which vector instructions the lane kernels use.
//
// The baseline build uses SSE2 (four float lanes); where the processor has
// AVX2 the kernels run eight lanes at a time. Every path performs the same
// single-precision operations in the same order on each lane (no fused
// multiply-add anywhere), so they all produce the same samples. The scalar
// path runs each unit on its own, as the reference the lanes are checked
// against.
//
// The path is chosen once per process from the processor and the environment
// variable SONG_SIMD ("scalar", "sse2" or "avx2"; a path the processor lacks
// falls back to the best one it has), so tests can force each of them.
#pragma once

#include <cstdint>
#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace synth {

enum class SimdPath : int32_t { scalar = 0, sse2 = 1, avx2 = 2 };

// The path in force: simdPathFromEnvironment() at start-up, or the last one set.
SimdPath simdPath();

// Forces a path; one the processor cannot run is lowered to the best it can.
void setSimdPath(SimdPath path);

// The best path the processor runs, lowered by SONG_SIMD when that is set.
SimdPath simdPathFromEnvironment();

// Whether the processor (and the build) can run the path.
bool simdPathSupported(SimdPath path);

const char* simdPathName(SimdPath path);

// Clears the upper halves of the vector registers on leaving the function it
// is made in, by whichever return: every lane kernel that baseline code calls
// starts with one. While they hold data, every SSE instruction after the AVX
// code waits on them. The compiler clears them itself only where it optimizes
// for speed (not in builds for size or for debugging), and even then not after
// a call to a function of its own source that takes vectors in registers. A
// no-op in code compiled without AVX.
struct UpperHalvesClearedOnExit {
    UpperHalvesClearedOnExit() = default;
    UpperHalvesClearedOnExit(const UpperHalvesClearedOnExit&) = delete;
    UpperHalvesClearedOnExit& operator=(const UpperHalvesClearedOnExit&) = delete;
    ~UpperHalvesClearedOnExit() {
#if defined(__AVX__)
        _mm256_zeroupper();
#endif
    }
};

} // namespace synth
