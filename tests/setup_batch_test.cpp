// Units set up through one batch end with exactly the values of twins set up
// one by one, however many share the batch (past its capacity too, where it
// runs early) and in whatever order they were noted.
#include "dsp/FpModeGuard.h"
#include "dsp/RateConstants.h"
#include "synth/units/Distortion.h"
#include "synth/units/Filter.h"
#include "synth/units/Oscillator.h"
#include "synth/units/SetUpBatch.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dsp;
using namespace synth;

namespace {

TEST(SetUpBatch, UnitsFinishAsTheirTwinsSetUpAlone) {
    FpModeGuard guard;
    const RateConstants rates = RateConstants::forRate(44100);
    // Oscillators: mode, transpose, fine, note; filters: mode, cutoff, resonance.
    const float oscillatorCases[][4] = {{1, 64, 64, 60},  {4, 70, 20, 48}, {3, 40, 127, 90},
                                        {5, 64, 80, 127}, {2, 0, 0, 0},    {4, 128, 128, 127}};
    const float filterCases[][3] = {{1, 64, 20}, {6, 90, 100}, {7, 0, 128}, {3, 128, 0}, {5, 12, 64}};
    // The counts run from a single unit to more than the batch holds, so runs both with and
    // without an early run inside the setup loop are covered.
    for (int count : {1, 7, 40, 300}) { // 300 oscillators and filters: past the capacity
        SetUpBatch batch;
        // The vectors get their full size before the first unit is set up and don't grow
        // afterwards, so every unit keeps its address until batch.run() has finished with it.
        std::vector<Oscillator> batched(count), alone(count);
        std::vector<Filter> batchedFilters(count), aloneFilters(count);
        std::vector<Distortion> batchedDistortions(count), aloneDistortions(count);
        for (int i = 0; i < count; ++i) {
            const float* o = oscillatorCases[i % 6];
            // The fine value shifts with a period of 5 and the case with a period of 6, so
            // oscillator inputs repeat only after 30 units. The offset also takes fine past the
            // table's top value: 128 becomes up to 132.
            const float p[6] = {o[0], 0, o[1], o[2] + static_cast<float>(i % 5), 40, 100};
            // Both twins get the same calls in the same order. Only the batch pointer differs, and
            // a null pointer makes setParams finish the unit by itself.
            for (Oscillator* u : {&batched[i], &alone[i]}) {
                *u = Oscillator{};
                u->setRate(rates);
                u->setNote(o[3]);
                u->setParams(p, u == &batched[i] ? &batch : nullptr);
            }
            const float* f = filterCases[i % 5];
            // The cutoff 0 case goes down to -2 here and to -6 for the distortion below, so values
            // under the range must also agree.
            const float q[3] = {f[0], f[1] - static_cast<float>(i % 3), f[2]};
            const float d[4] = {f[0] + 4, 0, f[1] - static_cast<float>(i % 7), f[2]};
            for (bool inBatch : {true, false}) {
                Filter& u = inBatch ? batchedFilters[i] : aloneFilters[i];
                Distortion& v = inBatch ? batchedDistortions[i] : aloneDistortions[i];
                u = Filter{};
                u.setRate(rates);
                u.setParams(q, inBatch ? &batch : nullptr);
                v = Distortion{};
                v.setRate(rates);
                v.setParams(d, inBatch ? &batch : nullptr);
            }
        }
        // Batched units may still be waiting for their values until this call, so no comparison
        // can come before it.
        batch.run();
        for (int i = 0; i < count; ++i) {
            // The comparison is exact, without a tolerance, so the batch must round just as the
            // single path does.
            EXPECT_EQ(batched[i].phaseStep, alone[i].phaseStep) << count << " " << i;
            EXPECT_EQ(batched[i].noiseFreq, alone[i].noiseFreq) << count << " " << i;
            const Filter* pairs[3][2] = {{&batchedFilters[i], &aloneFilters[i]},
                                         {&batchedDistortions[i].filterA, &aloneDistortions[i].filterA},
                                         {&batchedDistortions[i].filterB, &aloneDistortions[i].filterB}};
            for (const auto& pair : pairs) {
                EXPECT_EQ(pair[0]->freq, pair[1]->freq) << count << " " << i;
                EXPECT_EQ(pair[0]->damp, pair[1]->damp) << count << " " << i;
                EXPECT_EQ(pair[0]->ladderP, pair[1]->ladderP) << count << " " << i;
                EXPECT_EQ(pair[0]->ladderK, pair[1]->ladderK) << count << " " << i;
                EXPECT_EQ(pair[0]->ladderFb, pair[1]->ladderFb) << count << " " << i;
            }
        }
        // A run leaves the batch empty, even after an early run inside the loop.
        EXPECT_EQ(batch.oscillatorCount, 0);
        EXPECT_EQ(batch.filterCount, 0);
    }
}

} // namespace
