// A voice's pan into the interleaved stereo mix of its channel, written once
// over the lane count W and compiled per instruction set (Voice.cpp for SSE2
// with W = 4, VoicePanAvx2.cpp for AVX2 with W = 8, each inside its own
// unnamed namespace): W samples of the voice give both sides' terms
// y * gain + denormalGuard, which are interleaved in registers and added to
// 2 W floats of the mix, each element getting exactly the scalar form's
// mix += y * gain + denormalGuard. The samples after the last full vector
// run the scalar form.
#pragma once

#include "dsp/Numeric.h"

#include <cstdint>

template <int W> struct PanVectors { typedef float F __attribute__((vector_size(4 * W))); };

template <int W> void panVoiceLanes(const float* voice, float* mix, float left, float right, int32_t n) {
    using F = typename PanVectors<W>::F;
    const F leftGain = F{} + left, rightGain = F{} + right, guard = F{} + dsp::denormalGuard;
    int32_t i = 0;
    for (; i + W <= n; i += W) {
        F y;
        __builtin_memcpy(&y, voice + i, sizeof y);
        const F a = y * leftGain + guard;
        const F b = y * rightGain + guard;
        F pair[2];
        if constexpr (W == 8) {
            pair[0] = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
            pair[1] = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
        } else {
            pair[0] = __builtin_shufflevector(a, b, 0, 4, 1, 5);
            pair[1] = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        }
        for (int32_t h = 0; h < 2; ++h) {
            F m;
            __builtin_memcpy(&m, mix + 2 * i + W * h, sizeof m);
            m = m + pair[h];
            __builtin_memcpy(mix + 2 * i + W * h, &m, sizeof m);
        }
    }
    for (; i < n; ++i) {
        const float y = voice[i];
        mix[2 * i] += y * left + dsp::denormalGuard;
        mix[2 * i + 1] += y * right + dsp::denormalGuard;
    }
}
