#include "synth/units/Lfo.h"

#include "dsp/Numeric.h"
#include "dsp/SeedSource.h"

namespace synth {

using namespace dsp;

void Lfo::reset() {
    phase = 0;
    lastPhase = 0;
    seed = nextLfoSeed();
}

void Lfo::setParams(const float* p) {
    if (!setUp.changed(p)) return;
    mode = roundToInt(p[0]);
    keySync = roundToInt(p[1]);
    oneShot = roundToInt(p[2]);
    phaseStep = static_cast<uint32_t>(roundToInt(spanPow2(p[3] / 128.0f, 10.0f) * 2147483648.0f * 0.5f));
    startPhase = unitToPhase(p[4] / 128.0f);
    const uint32_t polarity = static_cast<uint32_t>(roundToInt(p[5])) & 0xFFu;
    const float amplitude = p[6];
    scale = polarity == 1 ? -amplitude : amplitude;
    offset = polarity == 2 ? -amplitude / 2.0f : 0.0f;
}

void Lfo::noteOn() {
    if (keySync == 0) return;
    phase = startPhase;
    // Any phase is below this, so a sample-and-hold draws at the first tick.
    lastPhase = 0xFFFFFFFFu;
}

void Lfo::tick() {
    const uint32_t p = phase;
    float v;
    switch (mode & 7) {
    case 1: // triangle: the second half of the cycle runs the doubled phase backwards
        v = unitFromPhase((p << 1) ^ ((p & 0x80000000u) ? 0xFFFFFFFFu : 0u));
        break;
    case 2:
        v = p < 0x80000000u ? 0.0f : unitFromPhase(0xFFFFFFFFu);
        break;
    case 3:
        v = 0.5f + 0.5f * fastSin(twoPi * unitFromPhase(p));
        break;
    case 4:
        if (p < lastPhase) seed = lcgNext(seed); // the phase wrapped since the last tick
        lastPhase = p;
        v = unitFromPhase(seed);
        break;
    default: // 0 and 5..7: rising saw
        v = unitFromPhase(p);
        break;
    }
    output = v * scale + offset;
    phase = p + phaseStep;
    // A one-shot parks at the cycle's end; every later step wraps and returns here.
    if (phase < p && oneShot != 0) phase = 0xFFFFFFFFu;
}

} // namespace synth
