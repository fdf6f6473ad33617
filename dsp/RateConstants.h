// Values derived once from the sample rate and read by the units.
//
// They live per process, as the engine runs one instance at a time: synthInit
// writes them, and the oscillator, filter, delay, reverb, bass boost, DC filter
// and render loop read them.
#pragma once

#include <cstdint>

struct RateConstants {
    float referenceStep;   // 261.62558 * 2^31 / rate: phase step of key 60 before the octave fold
    float rateScale;       // 44100 / rate
    float shelfSin;        // sin(2 pi 150 / rate), bass boost corner
    float shelfCos;        // cos(2 pi 150 / rate)
    float dcCoefficient;   // 1 - 126 / rate
    int32_t blockLength;   // frames per control block: 128 at 44100 Hz
    float blockReciprocal; // 1 / blockLength

    static RateConstants forRate(int32_t rate);
};

// The constants in force, written by synthInit.
extern RateConstants rateConstants;

// Largest block any supported rate may need; every block buffer holds this many frames.
inline constexpr int32_t maxBlockFrames = 280;
