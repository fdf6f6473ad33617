#include "dsp/FpModeGuard.h"

#include "dsp/Numeric.h"

#ifndef SONG_HAVE_SSE
#include <cfenv>
#endif

namespace dsp {

#ifdef SONG_HAVE_SSE
namespace {
constexpr uint32_t exceptionMasks = 0x1F80; // IM DM ZM OM UM PM
constexpr uint32_t roundingBits = 0x6000;   // 00 = nearest
constexpr uint32_t flushToZero = 0x8000;
constexpr uint32_t denormalsAreZero = 0x0040;
} // namespace

FpModeGuard::FpModeGuard() : saved_(_mm_getcsr()) {
    _mm_setcsr((saved_ & ~(roundingBits | flushToZero | denormalsAreZero)) | exceptionMasks);
}

FpModeGuard::~FpModeGuard() {
    // Keep the status flags raised meanwhile; give back the caller's controls.
    _mm_setcsr((saved_ & ~0x3Fu) | (_mm_getcsr() & 0x3Fu));
}
#else
FpModeGuard::FpModeGuard() : saved_(static_cast<uint32_t>(std::fegetround())) {
    std::fesetround(FE_TONEAREST);
}
FpModeGuard::~FpModeGuard() {
    std::fesetround(static_cast<int>(saved_));
}
#endif

} // namespace dsp
