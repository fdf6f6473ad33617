#include "SimdPathTest.h"
#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"
#include "synth/effects/Reverb.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace dsp;
using namespace synth;

namespace {

using Params = std::array<float, 4>; // decay speed, brightness, low cut, input level

constexpr float baseGains[6] = {0.96638459f,  0.958186388f, 0.953783929f,
                                0.950933158f, 0.994260073f, 0.998044729f};

// Every test runs on each vector path (the reverb's lanes differ in width).
class ReverbTest : public SimdPathTest {
  protected:
    static std::unique_ptr<Reverb> make(const Params& s, int32_t rate = 44100) {
        auto r = std::make_unique<Reverb>();
        r->setRate(RateConstants::forRate(rate));
        r->reset();
        r->setParams(s.data());
        return r;
    }

    // Runs a mono send in blocks of 128 frames; returns the stereo output.
    static std::vector<float> run(Reverb& r, const std::vector<float>& send) {
        const int32_t frames = static_cast<int32_t>(send.size());
        std::vector<float> mix(2 * send.size(), 0.0f);
        for (int32_t at = 0; at < frames; at += 128)
            r.process(send.data() + at, mix.data() + 2 * at, std::min(128, frames - at));
        return mix;
    }
};

TEST_P(ReverbTest, DecayGainsKeepTheTailLengthAtAnyRate) {
    auto r44 = make({63, 64, 0, 64});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r44->gains[i], baseGains[i]) << i;

    auto r88 = make({63, 64, 0, 64}, 88200);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r88->gains[i], std::sqrt(baseGains[i])) << i;
    EXPECT_FLOAT_EQ(r88->damping, 0.25f);

    auto shortTail = make({127, 64, 64, 64});
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(shortTail->gains[i], std::pow(baseGains[i], 4.0f)) << i;
    EXPECT_EQ(shortTail->lowCut, 0.0625f);
    EXPECT_EQ(shortTail->inputGain, 0.5f);
}

TEST_P(ReverbTest, ZeroBrightnessIsSilent) {
    auto r = make({20, 0, 30, 128});
    std::vector<float> send(5000);
    uint32_t seed = 9;
    for (float& v : send) v = bipolarFromSeed(seed = lcgNext(seed));
    for (float v : run(*r, send)) ASSERT_EQ(v, 0.0f);
}

// The left tail starts with the shortest left comb (1309 samples), the right
// one with the shortest right comb (1327): at the impulse itself the four
// combs cancel, as their input polarities alternate.
TEST_P(ReverbTest, ImpulseReachesEachSideAfterItsShortestComb) {
    auto withImpulse = make({64, 128, 0, 128});
    auto reference = make({64, 128, 0, 128});
    std::vector<float> send(3000, 0.0f);
    const auto quiet = run(*reference, send);
    send[0] = 1.0f;
    const auto out = run(*withImpulse, send);
    auto firstDifference = [&](int side) {
        for (size_t i = 0; i < send.size(); ++i)
            if (out[2 * i + side] != quiet[2 * i + side]) return static_cast<int32_t>(i);
        return -1;
    };
    EXPECT_EQ(firstDifference(0), 1309);
    EXPECT_EQ(firstDifference(1), 1327);
}

// A constant input x settles comb k at +-x / (1 - g_k); allpasses pass DC
// unchanged, and the low cut removes it.
TEST_P(ReverbTest, ConstantInputSettlesAtTheAlternatingCombSum) {
    struct Case {
        float s2, s3, send;
        bool lowCutRemovesIt;
    };
    const Case cases[] = {
        {0, 128, 0.5f, false}, // x = 0.5 + guard
        {0, 0, 0.5f, false},   // input off: the guard alone
        {64, 0, 0.5f, true},   // ... which the low cut takes away
        {64, 64, 0.5f, true},
    };
    for (const Case& c : cases) {
        auto r = make({127, 64, c.s2, c.s3});
        std::vector<float> send(300000, c.send);
        const auto out = run(*r, send);
        const double x = static_cast<double>(c.send * r->inputGain + denormalGuard);
        double combSum = 0.0;
        for (int k = 0; k < 4; ++k) combSum += (k & 1 ? -1.0 : 1.0) / (1.0 - r->gains[k]);
        const double expected = c.lowCutRemovesIt ? 0.0 : x * combSum;
        const size_t last = send.size() - 1;
        EXPECT_NEAR(out[2 * last], expected, 1e-3 * std::fabs(x * combSum)) << c.s2 << " " << c.s3;
        EXPECT_NEAR(out[2 * last + 1], expected, 1e-3 * std::fabs(x * combSum)) << c.s2 << " " << c.s3;
    }
}

// A block whose arithmetic goes below the normal float range ends by clearing
// the tail; whatever the block added to the mix stays. The send values are
// chosen so that only the product send * inputGain (0.5) is affected: the
// guard added right after it hides it from every value the reverb stores.
TEST_P(ReverbTest, UnderflowInABlockClearsTheTail) {
    struct Case {
        float tiny;
        bool clears;
    };
    const Case cases[] = {
        {2.0f * FLT_MIN, false}, // the product is FLT_MIN: still normal
        {1.5f * FLT_MIN, true},  // a denormal product
        {0x1p-149f, true},       // the smallest denormal, halved to zero
        {1e-30f, false},         {0.0f, false},
    };
    for (const Case& c : cases) {
        auto r = make({40, 100, 10, 64});
        std::vector<float> send(3000, 0.0f);
        send[0] = 1.0f;
        run(*r, send); // a tail well under way (it starts after 1309 frames)

        const auto settings = std::make_unique<Reverb>(*r);
        std::vector<float> block(128, 0.0f);
        block[77] = c.tiny;
        std::vector<float> mix(2 * 128, 0.0f);
        r->process(block.data(), mix.data(), 128);
        EXPECT_NE(mix[2 * 127], 0.0f); // the tail was heard in this block
        if (!c.clears) {
            EXPECT_NE(r->combState[0], 0.0f) << c.tiny;
            continue;
        }
        EXPECT_EQ(std::memcmp(r->gains, settings->gains, sizeof r->gains), 0);
        EXPECT_EQ(r->inputGain, settings->inputGain);
        EXPECT_EQ(r->damping, settings->damping);
        EXPECT_EQ(r->lowCut, settings->lowCut);
        // From here on it sounds exactly like a reverb that starts from nothing.
        auto fresh = make({40, 100, 10, 64});
        std::vector<float> next(512);
        uint32_t seed = 5;
        for (float& v : next) v = 0.5f * bipolarFromSeed(seed = lcgNext(seed));
        EXPECT_EQ(run(*r, next), run(*fresh, next)) << c.tiny;
    }
}

// The reverb sample by sample, as its description reads: per side the four
// combs (lowpass in the loop, combs 2 and 4 taking the input away), their
// sum through the two allpasses, the low cut, added to the mix; a block with
// any result below the normal range (a product of non-zero factors, or a
// non-zero sum) ends by clearing the tail.
void referenceProcess(Reverb& r, const float* send, float* mix, int32_t n) {
    bool seen = false;
    auto mul = [&](float a, float b) {
        const float p = a * b;
        seen |= std::fabs(p) < FLT_MIN && a != 0.0f && b != 0.0f;
        return p;
    };
    auto sum = [&](float p) {
        seen |= p != 0.0f && std::fabs(p) < FLT_MIN;
        return p;
    };
    int32_t start[Reverb::lineCount];
    for (int32_t k = 0, at = 0; k < Reverb::lineCount; at += Reverb::lineLengths[k++]) start[k] = at;
    for (int32_t i = 0; i < n; ++i) {
        const float x = sum(mul(send[i], r.inputGain) + denormalGuard);
        for (int32_t side = 0; side < 2; ++side) {
            float total = 0.0f;
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t line = 6 * side + k;
                float& slot = r.lines[start[line] + r.positions[line]];
                const float g = mul(r.gains[k], slot);
                const float fed = sum(k & 1 ? g - x : g + x);
                float& c = r.combState[4 * side + k];
                c = sum(c + mul(r.damping, sum(fed - c)));
                slot = c;
                r.positions[line] = (r.positions[line] + 1) % Reverb::lineLengths[line];
                total = sum(total + c);
            }
            float a = total;
            for (int32_t k = 4; k < 6; ++k) {
                const int32_t line = 6 * side + k;
                float& slot = r.lines[start[line] + r.positions[line]];
                const float z = slot;
                const float v = sum(a + mul(r.gains[k], z));
                slot = v;
                a = sum(z - mul(r.gains[k], v));
                r.positions[line] = (r.positions[line] + 1) % Reverb::lineLengths[line];
            }
            float& low = r.outState[side];
            low = sum(low + mul(r.lowCut, sum(a - low)));
            mix[2 * i + side] = sum(mix[2 * i + side] + sum(a - low));
        }
    }
    if (seen) r.clearState();
}

// Over every block length a block can have, with settings from gentle to
// extreme, the unit's samples and its whole state are the reference's, bit
// for bit.
TEST_P(ReverbTest, BlocksGiveTheSampleBySampleResultExactly) {
    const Params settings[] = {{64, 128, 0, 128}, {0, 7, 100, 40}, {127, 128, 128, 128}, {30, 64, 20, 3}};
    for (const Params& p : settings) {
        auto unit = make(p);
        auto reference = std::make_unique<Reverb>(*unit);
        std::vector<float> send(20000), mixUnit(2 * send.size(), 0.0f);
        uint32_t seed = 77;
        for (float& v : send) v = bipolarFromSeed(seed = lcgNext(seed));
        std::vector<float> mixReference = mixUnit;
        const int32_t lengths[] = {128, 1, 37, maxBlockFrames, 128, 2, 255};
        for (int32_t at = 0, b = 0; at < static_cast<int32_t>(send.size()); ++b) {
            const int32_t n = std::min(lengths[b % 7], static_cast<int32_t>(send.size()) - at);
            unit->process(send.data() + at, mixUnit.data() + 2 * at, n);
            expectUpperHalvesClear("reverb lanes");
            referenceProcess(*reference, send.data() + at, mixReference.data() + 2 * at, n);
            at += n;
        }
        ASSERT_EQ(std::memcmp(mixUnit.data(), mixReference.data(), 4 * mixUnit.size()), 0) << p[0];
        EXPECT_EQ(std::memcmp(unit.get(), reference.get(), sizeof(Reverb)), 0) << p[0];
    }
}

// A comb whose line holds a value that the feedback gain takes below the
// normal range clears the tail at the end of the block that reads it, on each
// of the eight combs; a small but safe value does not.
TEST_P(ReverbTest, UnderflowInAnyCombClearsTheTail) {
    const int32_t combLines[] = {0, 1, 2, 3, 6, 7, 8, 9};
    for (int32_t line : combLines) {
        for (float planted : {1.0e-38f, 1.0e-30f}) {
            auto r = make({64, 128, 0, 0}); // input off: only the guard enters
            std::vector<float> quiet(128, 0.0f), mix(256, 0.0f);
            r->process(quiet.data(), mix.data(), 128);
            int32_t start = 0;
            for (int32_t k = 0; k < line; ++k) start += Reverb::lineLengths[k];
            r->lines[start + r->positions[line]] = planted;
            r->process(quiet.data(), mix.data(), 128);
            const bool cleared = r->positions[0] == 0 && r->combState[0] == 0.0f;
            EXPECT_EQ(cleared, planted == 1.0e-38f) << "line " << line << ", value " << planted;
        }
    }
}

// The same for the four allpasses, wherever in the block the planted slot is
// read: every slot of the two short lines (they wrap inside a block) and
// every slot the block reads of the two long ones. A loud send, running long
// enough for every comb to sound, keeps every sum well inside the normal
// range, so the allpass's own product of gain and line value (FLT_MIN times
// a gain below 1) is the only result that leaves it; 1e-30 is safe.
TEST_P(ReverbTest, UnderflowInAnyAllpassClearsTheTail) {
    const int32_t allpassLines[] = {4, 5, 10, 11};
    std::vector<float> send(2048 + 128);
    uint32_t seed = 11;
    for (float& v : send) v = 0.5f + 0.25f * bipolarFromSeed(seed = lcgNext(seed));
    const std::vector<float> warmUp(send.begin(), send.begin() + 2048);
    auto started = make({64, 128, 0, 128});
    run(*started, warmUp);
    for (int32_t line : allpassLines) {
        for (int32_t offset = 0; offset < 128; ++offset) {
            for (float planted : {FLT_MIN, 1.0e-30f}) {
                if (planted != FLT_MIN && offset % 16 != 5) continue; // the safe value needs no sweep
                auto r = std::make_unique<Reverb>(*started);
                int32_t start = 0;
                for (int32_t k = 0; k < line; ++k) start += Reverb::lineLengths[k];
                const int32_t length = Reverb::lineLengths[line];
                r->lines[start + (r->positions[line] + offset) % length] = planted;
                std::vector<float> mix(2 * 128, 0.0f);
                r->process(send.data() + 2048, mix.data(), 128);
                const bool cleared = r->positions[0] == 0 && r->combState[0] == 0.0f;
                ASSERT_EQ(cleared, planted == FLT_MIN)
                    << "line " << line << ", slot " << offset << " after the position, value " << planted;
            }
        }
    }
}

// The combs' sum is watched on its own: two combs whose values are normal
// but cancel to a denormal (4 FLT_MIN - 3.5 FLT_MIN) clear the tail, at any
// sample of a block, whether the sum runs four samples at a time or alone.
// The send cancels the guard (the combs' input is exactly 0), the gains are
// halves so that every product is exact, and a loud first allpass slot keeps
// everything after the sum normal; a sum of FLT_MIN exactly does not clear.
TEST_P(ReverbTest, UnderflowInTheCombSumClearsTheTail) {
    for (int32_t n : {8, 3}) {
        for (int32_t at = 0; at < n; ++at) {
            for (float second : {-7.0f * FLT_MIN, -6.0f * FLT_MIN}) {
                auto r = make({64, 128, 0, 128});
                for (float& g : r->gains) g = 0.5f;
                r->inputGain = 1.0f;
                r->damping = 1.0f;
                r->lowCut = 0.0f;
                const int32_t start[] = {0, Reverb::lineLengths[0],
                                         Reverb::lineLengths[0] + Reverb::lineLengths[1] +
                                             Reverb::lineLengths[2] + Reverb::lineLengths[3]};
                r->lines[start[0] + at] = 8.0f * FLT_MIN;
                r->lines[start[1] + at] = second;
                r->lines[start[2] + at] = 1.0f;
                std::vector<float> send(n, -denormalGuard), mix(2 * n, 0.0f);
                r->process(send.data(), mix.data(), n);
                const bool cleared = r->positions[0] == 0;
                EXPECT_EQ(cleared, second == -7.0f * FLT_MIN) << "block " << n << ", sample " << at;
            }
        }
    }
}

TEST_P(ReverbTest, ClearStateWipesTheTailAndKeepsTheSettings) {
    auto r = make({40, 100, 10, 64});
    std::vector<float> send(3000, 0.25f);
    run(*r, send);
    r->clearState();
    auto fresh = make({40, 100, 10, 64});
    EXPECT_EQ(std::memcmp(r.get(), fresh.get(), sizeof(Reverb)), 0);
}

} // namespace

// A line slot whose product with the feedback gain underflows (FLT_MIN),
// read at sample k of a block of odd length, clears the tail at the block's
// end whether sample k falls in a full vector or in the leftover after the
// last one, on any of the twelve lines; 1e-30 does not. As in the allpass
// test above, a loud send keeps every other result normal, so that only the
// product is there to be seen.
TEST_P(ReverbTest, UnderflowInAnyLaneOrLeftoverClearsTheTail) {
    // 71 frames: full vectors up to 64 (eight lanes) or 68 (four), the rest
    // left over; the allpasses' pieces end where their lines wrap, too.
    constexpr int32_t n = 71;
    const int32_t samples[] = {0, 37, 63, 66, 67, 69, 70};
    std::vector<float> send(2048 + n);
    uint32_t seed = 11;
    for (float& v : send) v = 0.5f + 0.25f * bipolarFromSeed(seed = lcgNext(seed));
    auto started = make({64, 128, 0, 128});
    run(*started, std::vector<float>(send.begin(), send.begin() + 2048));
    for (int32_t line = 0; line < Reverb::lineCount; ++line) {
        for (int32_t k : samples) {
            for (float planted : {FLT_MIN, 1.0e-30f}) {
                auto r = std::make_unique<Reverb>(*started);
                int32_t start = 0;
                for (int32_t l = 0; l < line; ++l) start += Reverb::lineLengths[l];
                r->lines[start + (r->positions[line] + k) % Reverb::lineLengths[line]] = planted;
                std::vector<float> mix(2 * n, 0.0f);
                r->process(send.data() + 2048, mix.data(), n);
                const bool cleared = r->positions[0] == 0 && r->combState[0] == 0.0f;
                EXPECT_EQ(cleared, planted == FLT_MIN)
                    << "line " << line << ", sample " << k << ", value " << planted;
            }
        }
    }
}

// The low cut of one side decaying into the range below normal clears the
// tail, in a whole vector's lanes or in a leftover; the other side alone
// stays normal. Brightness 0 keeps the combs silent, so the low cut's state
// decays alone: by 1/4096 of itself per sample.
TEST_P(ReverbTest, UnderflowInOneSideOfTheLowCutClearsTheTail) {
    for (int32_t side = 0; side < 2; ++side) {
        for (int32_t n : {128, 3, 13}) {
            for (float planted : {2.0e-38f, 1.0e-30f}) {
                auto r = make({64, 0, 16, 0});
                ASSERT_EQ(r->lowCut, 1.0f / 4096.0f);
                r->outState[side] = planted;
                std::vector<float> quiet(128, 0.0f), mix(256, 0.0f);
                r->process(quiet.data(), mix.data(), n);
                const bool cleared = r->outState[side] == 0.0f;
                EXPECT_EQ(cleared, planted == 2.0e-38f)
                    << "side " << side << ", n " << n << ", value " << planted;
                EXPECT_EQ(r->outState[1 - side], 0.0f);
            }
        }
    }
}

INSTANTIATE_ON_EVERY_SIMD_PATH(ReverbTest);
