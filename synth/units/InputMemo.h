// The inputs a unit's set-up last ran with.
//
// Set-up runs every block for every voice, but an unmodulated parameter never
// changes, and the conversions (powers of two, square roots) cost far more
// than a comparison. A unit's set-up is a pure function of its inputs, so
// when they are bit for bit those of its previous run there is nothing to do:
// the unit already holds exactly the values the run would write. A cleared
// memo (synthInit clears the whole instance) matches nothing.
#pragma once

#include <cstdint>
#include <cstring>

namespace synth {

template <int N> struct InputMemo {
    float inputs[N];
    int32_t filled;

    // True, remembering them, when the inputs differ from the last call's.
    bool changed(const float* in) {
        if (filled != 0 && std::memcmp(inputs, in, sizeof inputs) == 0) return false;
        std::memcpy(inputs, in, sizeof inputs);
        filled = 1;
        return true;
    }

    // The next call reports a change whatever it is given: the unit's state
    // was changed by other means than the set-up.
    void forget() { filled = 0; }
};

} // namespace synth
