/*
 * Steps a voice's envelope once per control tick as a small state machine driven by the level of
 * the gate, not by its edges. setParams turns the parameters into per-tick steps and factors, and
 * tick applies the one belonging to the current state, then scales the level into output. The
 * level survives reset and start, so a retriggered attack continues from wherever it stood.
 */
#include "synth/units/Envelope.h"

#include "dsp/Numeric.h"

namespace {

constexpr float ceilingLevel = 128.0f;
constexpr float silenceFloor = 0x1p-13f; // a decaying level at or below this is silent

enum : int32_t { stateOff = 0, stateAttack = 1, stateDecay = 2, stateSustain = 3, stateRelease = 4 };

} // namespace

void Envelope::reset() {
    state = stateOff;
}

// Needed when a key is struck again while the gate stays non-zero: tick sees no change then and
// would go on with decay or sustain.
void Envelope::start() {
    state = stateAttack;
}

bool Envelope::isOff() const {
    return state == stateOff;
}

void Envelope::setParams(const float* p) {
    if (!setUp.changed(p)) return;
    // Parameter 0 gives a step of 128, the full range in one tick; 128 gives 2^-5, which takes
    // 4096 ticks from zero.
    attackStep = pow2(7.0f - 0.09375f * p[0]);
    decayFactor = 1.0f - spanPow2(1.0f - p[1] / 128.0f, 11.0f);
    sustainLevel = p[2];
    // Neutral at 64, where the factor is exactly 1; the ends give about 0.918 and 1.09 per tick.
    sustainFactor = pow2((p[3] - 64.0f) * 0.00193749997f);
    releaseFactor = 1.0f - spanPow2(1.0f - p[4] / 128.0f, 11.0f);
    gain = p[5] / 128.0f;
}

void Envelope::tick(int32_t gate) {
    const bool down = gate != 0;
    auto attack = [this] {
        level += attackStep;
        if (level >= ceilingLevel) {
            level = ceilingLevel;
            state = stateDecay;
        }
    };
    auto release = [this] {
        level *= releaseFactor;
        // Multiplying only approaches zero, so the floor ends the stage: from 128 it lies 20
        // halvings away.
        if (level <= silenceFloor) {
            level = 0.0f;
            state = stateOff;
        }
    };
    // A released key in attack, decay or sustain goes to release within the
    // same tick; a pressed key in off or release restarts the attack from the
    // current level.
    switch (state) {
    case stateOff:
        if (down) {
            state = stateAttack;
            attack();
        } else {
            level = 0.0f;
        }
        break;
    case stateAttack:
        if (down) {
            attack();
        } else {
            state = stateRelease;
            release();
        }
        break;
    case stateDecay:
        if (down) {
            level *= decayFactor;
            // The sustain level is tested before the floor, so a decay that meets both enters
            // sustain first.
            if (level <= sustainLevel) {
                level = sustainLevel;
                state = stateSustain;
            } else if (level <= silenceFloor) {
                level = 0.0f;
                state = stateOff;
            }
        } else {
            state = stateRelease;
            release();
        }
        break;
    case stateSustain:
        if (down) {
            level *= sustainFactor;
            if (level <= silenceFloor) {
                level = 0.0f;
                state = stateOff;
            } else if (level >= ceilingLevel) {
                level = ceilingLevel;
            }
        } else {
            state = stateRelease;
            release();
        }
        break;
    case stateRelease:
        if (down) {
            state = stateAttack;
            attack();
        } else {
            release();
        }
        break;
    default:
        break;
    }
    output = level * gain;
}
