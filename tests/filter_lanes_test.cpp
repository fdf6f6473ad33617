// The vector-lane filters must give, bit for bit, what each filter gives on
// its own: every output sample and every state value, on every path the
// processor runs, whatever mix of modes and however many filters share a
// call. The scalar Filter::process is the reference (its own tests check it
// against the filter formulas), and so is DcFilter::processMono for the DC
// filter lanes, DcFilter::processStereo for the stereo ones.
#include "dsp/FpModeGuard.h"
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/Voice.h"
#include "synth/units/FilterLanes.h"
#include "synth/units/SimdPath.h"
#include "tests/SimdPathTest.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

constexpr int32_t frames = 128;

struct Case {
    std::string name;
    std::vector<int> modes; // one filter per entry
    bool inPlace;
};

// A loud, partly clipping input (the four-pole soft clip and resonance
// matter), different per filter.
float signal(int32_t filter, int32_t i) {
    uint32_t s = 0x9E3779B9u * static_cast<uint32_t>(filter + 1) + 0x85EBCA6Bu * static_cast<uint32_t>(i);
    s ^= s >> 15;
    s *= 0x2C1B3C6Du;
    s ^= s >> 12;
    return (static_cast<float>(s >> 8) * 0x1p-24f - 0.5f) * (filter % 3 == 0 ? 6.0f : 1.5f);
}

Filter makeFilter(int mode, int32_t index) {
    Filter f{};
    f.setRate(RateConstants::forRate(44100));
    f.reset();
    const float p[3] = {static_cast<float>(mode), static_cast<float>(20 + (index * 37) % 108),
                        static_cast<float>((index * 53) % 129)};
    f.setParams(p);
    return f;
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class FilterLanesTest : public SimdPathTest {};

TEST_P(FilterLanesTest, EveryLaneMatchesItsFilterAlone) {
    std::vector<Case> cases = {
        {"one four-pole", {6}, true},
        {"four-pole low and high mixed, odd count", {6, 7, 7, 6, 6, 7, 6, 7, 6, 6, 7}, false},
        {"every two-pole output in one group", {1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 3, 4, 5}, true},
        {"all families and bypass", {0, 6, 1, 7, 2, 0, 3, 6, 4, 5, 7, 1}, false},
        {"more than any lane set", std::vector<int>(70, 6), true},
        {"both families past a call's lanes, interleaved",
         [] {
             std::vector<int> m;
             for (int j = 0; j < 90; ++j) m.push_back(j % 3 == 0 ? 2 : j % 3 == 1 ? 7 : 6);
             return m;
         }(),
         false},
        {"modes beyond 7 fold", {14, 15, 9, 13}, true},
        {"each vector's last lane of another mode",
         [] {
             std::vector<int> m;
             for (int j = 0; j < 32; ++j) m.push_back(j % 8 == 7 ? 3 : 1);
             for (int j = 0; j < 32; ++j) m.push_back(j % 8 == 7 ? 7 : 6);
             return m;
         }(),
         true},
        {"each output filling whole vectors, then a part one",
         [] {
             std::vector<int> m;
             for (int mode = 1; mode <= 7; ++mode) m.insert(m.end(), 16, mode);
             m.insert(m.end(), 3, 4);
             m.insert(m.end(), 3, 7);
             return m;
         }(),
         true},
    };
    // Every count up to past a call's lanes, four in five filters four-pole
    // (low and high mixed) and every fifth two-pole: calls of every number of
    // four-pole vectors, each with a last vector the filters do not fill, and
    // two-pole vectors beside them.
    for (int count = 1; count <= 82; ++count) {
        std::vector<int> modes;
        for (int j = 0; j < count; ++j) modes.push_back(j % 5 == 4 ? 1 + (j / 5) % 5 : 6 + j % 2);
        cases.push_back({std::to_string(count) + " filters, four in five four-pole", modes, count % 2 == 0});
    }
    FpModeGuard guard;
    // Whole blocks, and lengths that leave a tail past the lanes' four-sample moves.
    for (const int32_t frames : {frames, 37, 2})
        for (const Case& c : cases) {
            const int32_t count = static_cast<int32_t>(c.modes.size());
            std::vector<Filter> alone, lanes;
            for (int32_t j = 0; j < count; ++j) alone.push_back(makeFilter(c.modes[j], j));
            lanes = alone;
            std::vector<std::vector<float>> in(count, std::vector<float>(frames)), expected = in, got = in;
            // Three blocks, so state carried between calls counts too.
            for (int32_t blockIndex = 0; blockIndex < 3; ++blockIndex) {
                std::vector<FilterJob> jobs;
                for (int32_t j = 0; j < count; ++j) {
                    for (int32_t i = 0; i < frames; ++i) in[j][i] = signal(j, blockIndex * frames + i);
                    expected[j] = in[j];
                    alone[j].process(expected[j].data(), expected[j].data(), frames);
                    got[j] = in[j];
                    jobs.push_back({&lanes[j], c.inPlace ? got[j].data() : in[j].data(), got[j].data()});
                }
                processFilterJobs(jobs.data(), count, frames);
                expectUpperHalvesClear(c.name.c_str());
            }
            for (int32_t j = 0; j < count; ++j) {
                for (int32_t i = 0; i < frames; ++i)
                    ASSERT_TRUE(sameBits(got[j][i], expected[j][i]))
                        << c.name << ", " << frames << " frames: filter " << j << " sample " << i << ": "
                        << got[j][i] << " vs " << expected[j][i];
                const Filter& a = alone[j];
                const Filter& b = lanes[j];
                EXPECT_TRUE(sameBits(a.low, b.low) && sameBits(a.band, b.band)) << c.name << ": filter " << j;
                for (int k = 0; k < 5; ++k)
                    EXPECT_TRUE(sameBits(a.ladder[k], b.ladder[k]))
                        << c.name << ": filter " << j << " ladder " << k;
                EXPECT_EQ(b.stride, 1);
            }
        }
}

// The voices' first filters and their parallel second filters go in one
// list: each second filter reads the block its voice's first filter then
// filters in place, and both must see the block as it was. Enough voices that
// the list takes several calls on every path, with bypassed filters of both
// kinds among them.
TEST_P(FilterLanesTest, AJobReadsBeforeALaterJobFiltersInPlace) {
    FpModeGuard guard;
    constexpr int32_t voices = 45;
    std::vector<Filter> first, second;
    for (int32_t v = 0; v < voices; ++v) {
        first.push_back(makeFilter(v % 7 == 3 ? 0 : v % 2 == 0 ? 6 : 1, v));
        second.push_back(makeFilter(v % 5 == 2 ? 0 : v % 3 == 0 ? 3 : 7, voices + v));
    }
    std::vector<Filter> firstLanes = first, secondLanes = second;
    std::vector<std::vector<float>> block(voices, std::vector<float>(frames)), parallel = block;
    std::vector<std::vector<float>> expectBlock = block, expectParallel = block;
    for (int32_t blockIndex = 0; blockIndex < 2; ++blockIndex) {
        std::vector<FilterJob> jobs;
        for (int32_t v = 0; v < voices; ++v) {
            for (int32_t i = 0; i < frames; ++i) block[v][i] = signal(v, blockIndex * frames + i);
            second[v].process(block[v].data(), expectParallel[v].data(), frames);
            expectBlock[v] = block[v];
            first[v].process(expectBlock[v].data(), expectBlock[v].data(), frames);
            jobs.push_back({&secondLanes[v], block[v].data(), parallel[v].data()});
        }
        for (int32_t v = 0; v < voices; ++v)
            jobs.push_back({&firstLanes[v], block[v].data(), block[v].data()});
        processFilterJobs(jobs.data(), static_cast<int32_t>(jobs.size()), frames);
    }
    for (int32_t v = 0; v < voices; ++v)
        for (int32_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(sameBits(block[v][i], expectBlock[v][i]))
                << "first filter of voice " << v << ", " << i;
            ASSERT_TRUE(sameBits(parallel[v][i], expectParallel[v][i]))
                << "second filter of voice " << v << ", " << i;
        }
}

// The lanes move samples in tiles of four or eight and run the samples past
// the last whole tile one by one: every length from one sample past two
// tiles, with the buffers at every offset from a vector's alignment, in place
// and out of place, and a mix whose two families need more vectors together
// than one call takes.
TEST_P(FilterLanesTest, EveryLengthAndOffsetMatchesTheFilterAlone) {
    FpModeGuard guard;
    std::vector<int> modes;
    for (int j = 0; j < 61; ++j) modes.push_back(j % 3 == 1 ? 1 + j % 5 : 6 + j % 2);
    const int32_t count = static_cast<int32_t>(modes.size());
    for (int32_t n = 1; n <= 17; ++n)
        for (const bool inPlace : {true, false}) {
            std::vector<Filter> alone, lanes;
            for (int32_t j = 0; j < count; ++j) alone.push_back(makeFilter(modes[j], j));
            lanes = alone;
            // Each filter's samples start j % 8 floats into its buffer.
            std::vector<std::vector<float>> in(count, std::vector<float>(n + 8)), expected = in, got = in;
            for (int32_t blockIndex = 0; blockIndex < 2; ++blockIndex) {
                std::vector<FilterJob> jobs;
                for (int32_t j = 0; j < count; ++j) {
                    const int32_t at = j % 8;
                    for (int32_t i = 0; i < n + 8; ++i) in[j][i] = signal(j, blockIndex * n + i);
                    expected[j] = in[j];
                    alone[j].process(expected[j].data() + at, expected[j].data() + at, n);
                    got[j] = in[j];
                    jobs.push_back(
                        {&lanes[j], (inPlace ? got[j].data() : in[j].data()) + at, got[j].data() + at});
                }
                processFilterJobs(jobs.data(), count, n);
            }
            for (int32_t j = 0; j < count; ++j) {
                // The floats before and after the filter's samples stay as they were.
                for (int32_t i = 0; i < n + 8; ++i)
                    ASSERT_TRUE(sameBits(got[j][i], expected[j][i]))
                        << n << " samples, " << (inPlace ? "in place" : "out of place") << ": filter " << j
                        << " float " << i;
                for (int k = 0; k < 5; ++k)
                    ASSERT_TRUE(sameBits(alone[j].ladder[k], lanes[j].ladder[k])) << j;
                ASSERT_TRUE(sameBits(alone[j].low, lanes[j].low) && sameBits(alone[j].band, lanes[j].band))
                    << j;
            }
        }
}

// processDcRampJobs over three blocks of `count` voices against each DC
// filter alone, then y = x * amp and amp += step sample by sample: every
// sample, the filters' state and the ramps bit for bit. The input has an
// offset the filter must take out, then near-silence that must settle on
// zeros.
template <class Rate, class Amp, class Step>
void expectDcRampsLikeEachVoiceAlone(int32_t count, int32_t frames, Rate rate, Amp amp, Step step) {
    std::vector<DcFilter> alone(count), lanes;
    for (int32_t j = 0; j < count; ++j) {
        alone[j].setRate(RateConstants::forRate(rate(j)));
        alone[j].reset();
    }
    lanes = alone;
    std::vector<float> ampAlone(count), ampLanes(count);
    for (int32_t j = 0; j < count; ++j) ampAlone[j] = ampLanes[j] = amp(j);
    std::vector<std::vector<float>> expected(count, std::vector<float>(frames)), got = expected;
    for (int32_t blockIndex = 0; blockIndex < 3; ++blockIndex) {
        std::vector<DcRampJob> jobs;
        for (int32_t j = 0; j < count; ++j) {
            for (int32_t i = 0; i < frames; ++i)
                expected[j][i] = blockIndex < 2 ? 0.3f + signal(j, blockIndex * frames + i) : 1e-30f * i;
            got[j] = expected[j];
            alone[j].processMono(expected[j].data(), expected[j].data(), frames);
            for (int32_t i = 0; i < frames; ++i) {
                expected[j][i] *= ampAlone[j];
                ampAlone[j] += step(j);
            }
            jobs.push_back({&lanes[j], got[j].data(), &ampLanes[j], step(j)});
        }
        processDcRampJobs(jobs.data(), count, frames);
        expectUpperHalvesClear("DC ramp lanes");
    }
    for (int32_t j = 0; j < count; ++j) {
        for (int32_t i = 0; i < frames; ++i)
            ASSERT_TRUE(sameBits(got[j][i], expected[j][i]))
                << count << " voices of " << frames << " frames: " << j << ", sample " << i;
        EXPECT_TRUE(sameBits(alone[j].lastInLeft, lanes[j].lastInLeft) &&
                    sameBits(alone[j].lastOutLeft, lanes[j].lastOutLeft) &&
                    sameBits(ampAlone[j], ampLanes[j]))
            << count << " voices of " << frames << " frames: " << j;
    }
}

// The DC filters alone: a flat ramp at exactly 1 leaves the filter's output
// as it is.
TEST_P(FilterLanesTest, DcLanesMatchEachFilterAlone) {
    FpModeGuard guard;
    for (const int32_t frames : {frames, 37})
        for (int32_t count : {1, 7, 37})
            expectDcRampsLikeEachVoiceAlone(
                count, frames, [](int32_t) { return 44100; }, [](int32_t) { return 1.0f; },
                [](int32_t) { return 0.0f; });
}

// The channel strips' stereo DC filters: two lanes per filter, more filters
// than one call takes on SSE2 (8) and AVX2 (16), each side with its own
// offset and signal so that a swapped side or channel shows.
TEST_P(FilterLanesTest, StereoDcLanesMatchEachFilterAlone) {
    FpModeGuard guard;
    // Whole blocks, and an odd length (block lengths at some rates are odd).
    for (const int32_t frames : {frames, 37})
        for (int32_t count : {1, 3, 5, 9, 16, 17}) {
            std::vector<DcFilter> alone(count), lanes;
            for (int32_t j = 0; j < count; ++j) {
                alone[j].setRate(RateConstants::forRate(j % 2 == 0 ? 44100 : 22050));
                alone[j].reset();
            }
            lanes = alone;
            std::vector<std::vector<float>> expected(count, std::vector<float>(2 * frames)), got = expected;
            for (int32_t blockIndex = 0; blockIndex < 3; ++blockIndex) {
                std::vector<DcJob> jobs;
                for (int32_t j = 0; j < count; ++j) {
                    for (int32_t i = 0; i < frames; ++i) {
                        const int32_t t = blockIndex * frames + i;
                        expected[j][2 * i] = blockIndex < 2 ? 0.3f + signal(2 * j, t) : 1e-30f * i;
                        expected[j][2 * i + 1] = blockIndex < 2 ? -0.7f + signal(2 * j + 1, t) : -2e-30f * i;
                    }
                    got[j] = expected[j];
                    alone[j].processStereo(expected[j].data(), expected[j].data(), frames);
                    jobs.push_back({&lanes[j], got[j].data(), got[j].data()});
                }
                processStereoDcJobs(jobs.data(), count, frames);
                expectUpperHalvesClear("stereo DC lanes");
            }
            for (int32_t j = 0; j < count; ++j) {
                for (int32_t i = 0; i < 2 * frames; ++i)
                    ASSERT_TRUE(sameBits(got[j][i], expected[j][i]))
                        << count << " filters: " << j << ", frame " << i / 2 << (i % 2 ? " right" : " left");
                EXPECT_TRUE(sameBits(alone[j].lastInLeft, lanes[j].lastInLeft) &&
                            sameBits(alone[j].lastOutLeft, lanes[j].lastOutLeft) &&
                            sameBits(alone[j].lastInRight, lanes[j].lastInRight) &&
                            sameBits(alone[j].lastOutRight, lanes[j].lastOutRight))
                    << count << " filters: " << j;
            }
        }
}

// The voices' DC filter and amplitude ramp in one pass, with rates, ramps
// and steps of their own. Counts on both sides of each vector width, up to a
// whole call (64 lanes), over whole tiles and an odd length that ends in a
// part tile.
TEST_P(FilterLanesTest, DcRampLanesMatchTheFilterThenTheRamp) {
    FpModeGuard guard;
    for (const int32_t frames : {frames, 37})
        for (int32_t count : {1, 5, 9, 17, 40, 64})
            expectDcRampsLikeEachVoiceAlone(
                count, frames, [](int32_t j) { return j % 3 == 0 ? 48000 : 44100; },
                [](int32_t j) { return 0.1f * static_cast<float>(j % 7); },
                [](int32_t j) { return (j % 2 == 0 ? 1.0f : -1.0f) * 0.0013f * static_cast<float>(j + 1); });
}

// The channel meters: stereoLevels and the lanes against the formulas, in
// both modes, with a NaN sample (a peak level keeps its value past it) and
// each side with its own signal.
TEST_P(FilterLanesTest, LevelLanesFollowTheMeterFormulas) {
    FpModeGuard guard;
    for (int32_t mode : {0, 1}) {
        for (int32_t count : {1, 3, 5, 9, 16}) {
            std::vector<std::vector<float>> blocks(count, std::vector<float>(2 * frames));
            std::vector<std::array<float, 2>> expected(count), got(count);
            std::vector<LevelJob> jobs;
            for (int32_t j = 0; j < count; ++j) {
                for (int32_t i = 0; i < 2 * frames; ++i) blocks[j][i] = signal(2 * j + i % 2, i / 2);
                if (j % 4 == 1) blocks[j][2 * 40 + 1] = std::nanf("");
                expected[j] = got[j] = {0.25f * static_cast<float>(j % 5), 3.0f};
                for (int32_t side = 0; side < 2; ++side) {
                    float level = mode == 0 ? expected[j][side] : 0.0f;
                    for (int32_t i = 0; i < frames; ++i) {
                        const float x = blocks[j][2 * i + side];
                        if (mode == 0)
                            level = (std::fabs(x) > level ? std::fabs(x) : level) * 0.9999f;
                        else
                            level += x * x;
                    }
                    expected[j][side] = mode == 0 ? level : level / static_cast<float>(frames);
                }
                jobs.push_back({blocks[j].data(), got[j].data()});
            }
            processLevelJobs(jobs.data(), count, frames, mode);
            expectUpperHalvesClear("level lanes");
            for (int32_t j = 0; j < count; ++j)
                for (int32_t side = 0; side < 2; ++side)
                    EXPECT_TRUE(sameBits(got[j][side], expected[j][side]))
                        << "mode " << mode << ", " << count << " meters: " << j
                        << (side ? " right " : " left ") << got[j][side] << " against " << expected[j][side];
        }
    }
}

// The channels' bass boosts: each lane pair as BassBoost::process alone
// (its own formula tests check that), different amounts and rates per unit.
TEST_P(FilterLanesTest, BassBoostLanesMatchEachUnitAlone) {
    FpModeGuard guard;
    for (int32_t count : {1, 3, 5, 9, 16}) {
        std::vector<BassBoost> alone(count), lanes;
        for (int32_t j = 0; j < count; ++j) {
            alone[j] = BassBoost{};
            alone[j].setRate(RateConstants::forRate(j % 2 == 0 ? 44100 : 96000));
            alone[j].setParams(static_cast<float>(1 + (j * 37) % 128));
        }
        lanes = alone;
        std::vector<std::vector<float>> expected(count, std::vector<float>(2 * frames)), got = expected;
        for (int32_t blockIndex = 0; blockIndex < 2; ++blockIndex) {
            std::vector<BassBoostJob> jobs;
            for (int32_t j = 0; j < count; ++j) {
                for (int32_t i = 0; i < 2 * frames; ++i)
                    expected[j][i] = signal(2 * j + i % 2, blockIndex * frames + i / 2);
                got[j] = expected[j];
                alone[j].process(expected[j].data(), frames);
                jobs.push_back({&lanes[j], got[j].data()});
            }
            processBassBoostJobs(jobs.data(), count, frames);
            expectUpperHalvesClear("bass boost lanes");
        }
        for (int32_t j = 0; j < count; ++j) {
            for (int32_t i = 0; i < 2 * frames; ++i)
                ASSERT_TRUE(sameBits(got[j][i], expected[j][i]))
                    << count << " units: " << j << ", frame " << i / 2 << (i % 2 ? " right" : " left");
            EXPECT_EQ(std::memcmp(&alone[j], &lanes[j], sizeof(BassBoost)), 0) << count << " units: " << j;
        }
    }
}

// A voice's pan adds y * gain + guard to each side of every frame of the mix,
// on every path, for block lengths that leave every possible leftover after
// the last full vector (four or eight samples), and writes nothing past the
// block's frames.
TEST_P(FilterLanesTest, VoicePanAddsEachSampleWithItsGainAndTheGuard) {
    auto voice = std::make_unique<Voice>();
    voice->panLeft = 0.8f;
    voice->panRight = 0.6f;
    for (int32_t n : {1, 3, 4, 5, 7, 8, 9, 12, 15, 17, 31, maxBlockFrames}) {
        std::vector<float> samples(n), mix(2 * n + 8), expected;
        for (int32_t i = 0; i < n; ++i) samples[i] = signal(n, i);
        for (int32_t i = 0; i < 2 * n + 8; ++i) mix[i] = signal(n + 1, i);
        expected = mix;
        for (int32_t i = 0; i < n; ++i) {
            expected[2 * i] = expected[2 * i] + (samples[i] * 0.8f + denormalGuard);
            expected[2 * i + 1] = expected[2 * i + 1] + (samples[i] * 0.6f + denormalGuard);
        }
        voice->panInto(samples.data(), mix.data(), n);
        expectUpperHalvesClear("voice pan");
        for (int32_t i = 0; i < 2 * n + 8; ++i)
            ASSERT_TRUE(sameBits(mix[i], expected[i])) << "n " << n << ", float " << i;
    }
}

INSTANTIATE_ON_EVERY_SIMD_PATH(FilterLanesTest);

} // namespace
