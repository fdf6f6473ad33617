// Values derived once from the sample rate and read by the units.
//
// synthInit derives them once per instance and hands them to the units that
// scale with the rate (oscillator, filter, delays, reverb, bass boost, DC
// filter); the render loop takes its block length from them.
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

// Largest block any supported rate may need; every block buffer holds this many frames.
inline constexpr int32_t maxBlockFrames = 280;
