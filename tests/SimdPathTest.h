// A test that runs once on each vector path (scalar, SSE2, AVX2): it is
// skipped where the processor lacks the path, selects the path for its body
// and puts back the one it found.
#pragma once

#include "synth/units/SimdPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Whether the upper halves of the vector registers hold data, as the
// processor reports it (XGETBV with ECX = 1: the state components in use, bit
// 2 for those halves); false where the processor cannot tell. AVX code must
// clear them before it returns into baseline code, or every SSE instruction
// after it waits on them.
inline bool upperHalvesInUse() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return false;           // no XGETBV
    if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & (1u << 2))) return false; // no ECX = 1
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & 4u) != 0;
#else
    return false;
#endif
}

// Right after a call into the lanes: on the AVX2 path, the call must have left
// the upper halves of the vector registers clear. The state is read first,
// before any library code (which may clear it) runs.
inline void expectUpperHalvesClear(const char* what) {
    const bool inUse = upperHalvesInUse();
    if (synth::simdPath() == synth::SimdPath::avx2) {
        EXPECT_FALSE(inUse) << what;
    }
}

class SimdPathTest : public ::testing::TestWithParam<synth::SimdPath> {
  protected:
    void SetUp() override {
        saved = synth::simdPath();
        if (!synth::simdPathSupported(GetParam()))
            GTEST_SKIP() << "processor lacks " << synth::simdPathName(GetParam());
        synth::setSimdPath(GetParam());
    }
    void TearDown() override { synth::setSimdPath(saved); }

  private:
    synth::SimdPath saved{};
};

// Instantiates SUITE (derived from SimdPathTest) on every path, named by path.
#define INSTANTIATE_ON_EVERY_SIMD_PATH(SUITE)                                                                \
    INSTANTIATE_TEST_SUITE_P(                                                                                \
        Paths, SUITE,                                                                                        \
        ::testing::Values(synth::SimdPath::scalar, synth::SimdPath::sse2, synth::SimdPath::avx2),            \
        [](const auto& info) { return std::string(synth::simdPathName(info.param)); })
