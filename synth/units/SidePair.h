// Both sides of a stereo frame in the low two lanes of one vector. The
// stereo units whose sides do the same operations (the DC filter, the bass
// boost, the master cut) run a frame's two sides as one vector operation:
// each lane computes exactly its side's formula, half the instructions and
// registers of two scalar chains. The upper lanes carry zeros.
#pragma once

namespace synth {

typedef float SidePair __attribute__((vector_size(16)));

inline SidePair sidePair(float left, float right) {
    return SidePair{left, right, 0.0f, 0.0f};
}

// Frame i of an interleaved stereo buffer, and back.
inline SidePair loadFrame(const float* stereo, int i) {
    return sidePair(stereo[2 * i], stereo[2 * i + 1]);
}

inline void storeFrame(float* stereo, int i, SidePair v) {
    stereo[2 * i] = v[0];
    stereo[2 * i + 1] = v[1];
}

} // namespace synth
