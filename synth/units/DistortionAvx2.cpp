// The AVX2 build of the distortion's shaper loop (compiled for AVX2 without
// FMA; only called where the processor has it).
#include "dsp/Numeric.h"
#include "synth/units/Distortion.h"
#include "synth/units/SimdPath.h"

#include <cstdint>
#include <immintrin.h>

namespace synth {

namespace {
#include "synth/units/DistortionKernel.h"
} // namespace

void shapeBufferAvx2(float* buf, int32_t count, float drive, float bias, float outGain) {
    const UpperHalvesClearedOnExit clearOnExit;
#if defined(__AVX2__)
    shapeLanes<8>(buf, count, drive, bias, outGain);
#else
    shapeLanes<4>(buf, count, drive, bias, outGain);
#endif
}

} // namespace synth
