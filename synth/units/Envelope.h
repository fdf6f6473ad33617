// Control-rate envelope: linear attack, then exponential decay, sustain and
// release, one step per block.
//
// The sustain stage is not flat: its own factor lets the level keep falling
// (down to silence, which ends the envelope) or rising (up to the ceiling of
// 128) while the key is held. Levels are in parameter units, 0..128, so the
// output can drive a patch parameter directly through the modulation list.
#pragma once

#include "synth/units/InputMemo.h"

#include <cstdint>

struct Envelope {
    float output;        // level * gain
    int32_t state;       // 0 off, 1 attack, 2 decay, 3 sustain, 4 release
    float level;         // 0..128
    float attackStep;    // added per tick in attack
    float decayFactor;   // per tick in decay
    float sustainLevel;  // level at which decay ends
    float sustainFactor; // per tick in sustain
    float releaseFactor; // per tick in release
    float gain;
    InputMemo<6> setUp; // the parameters of the last setParams

    // Back to the off state; level and parameters keep their values.
    void reset();

    // Six parameters (attack, decay, sustain level, sustain slope, release, gain), 0..128.
    void setParams(const float* p);

    // One control step with the voice's gate (non-zero while the key is down).
    void tick(int32_t gate);

    // A key goes down: the attack starts from the level the envelope holds.
    void start();

    // The level drops to silence at once (a voice that restarts from nothing).
    void silence() { level = 0.0f; }

    // Off: the release has reached silence, or the envelope never started.
    bool isOff() const;
};
