// Puts the processor's floating-point unit into the mode the engine's
// arithmetic is defined in (round to nearest, ties to even; every exception
// masked; denormals kept, not flushed) and restores the caller's mode when it
// goes out of scope. The engine's entry points hold one for their whole call.
#pragma once

#include <cstdint>

namespace dsp {

class FpModeGuard {
  public:
    FpModeGuard();
    ~FpModeGuard();
    FpModeGuard(const FpModeGuard&) = delete;
    FpModeGuard& operator=(const FpModeGuard&) = delete;

  private:
    uint32_t saved_;
};

} // namespace dsp
