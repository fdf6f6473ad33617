// A test that runs once on each vector path (scalar, SSE2, AVX2): it is
// skipped where the processor lacks the path, selects the path for its body
// and puts back the one it found.
#pragma once

#include "synth/units/SimdPath.h"

#include <gtest/gtest.h>

#include <string>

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
