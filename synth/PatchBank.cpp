#include "synth/PatchBank.h"

#include "dsp/Numeric.h"

namespace synth {

namespace {

uint32_t readOffset(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// value < 0 ? 0 : value, then value > 128 ? 128 : value, a NaN and -0
// passing unchanged. The processor's max (min) returns its first operand
// when that is strictly larger (smaller), else the second: exactly those two
// selections, without the branches that a source swinging around a limit
// keeps mispredicting.
float limitToParamRange(float value) {
#ifdef SONG_HAVE_SSE
    const __m128 v = _mm_max_ss(_mm_set_ss(0.0f), _mm_set_ss(value));
    return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(128.0f), v));
#else
    value = value < 0.0f ? 0.0f : value;
    return value > 128.0f ? 128.0f : value;
#endif
}

} // namespace

const uint8_t* patchForProgram(const uint8_t* bank, int32_t program) {
    return bank + readOffset(bank + 4 * program);
}

void buildParams(const uint8_t* patch, int32_t first, int32_t count, const ModSources& sources, float* out) {
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(patch[first + i]);

    // The sources in the order of their numbers, so that an entry reads its
    // source by index; every number past the LFOs reads the key.
    const float values[modsource::key + 1] = {sources.velocity,
                                              sources.controllers[0],
                                              sources.controllers[1],
                                              sources.controllers[2],
                                              sources.controllers[3],
                                              sources.controllers[4],
                                              sources.controllers[5],
                                              sources.controllers[6],
                                              sources.envelopes[0],
                                              sources.envelopes[1],
                                              sources.lfos[0],
                                              sources.lfos[1],
                                              sources.key};
    static_assert(modsource::controller1 == 1 && modsource::controller7 == 7 && modsource::env1 == 8 &&
                  modsource::env2 == 9 && modsource::lfo1 == 10 && modsource::lfo2 == 11 &&
                  modsource::key == 12);

    const int32_t entries = patch[patchbyte::modCount];
    const uint8_t* entry = patch + patchbyte::headerSize;
    for (int32_t e = 0; e < entries; ++e, entry += patchbyte::modEntrySize) {
        const int32_t index = entry[2] - first;
        if (index < 0 || index >= count) continue;
        const float scale = (static_cast<float>(entry[1]) - 64.0f) / 64.0f;
        const int32_t source = entry[0] < modsource::key ? entry[0] : modsource::key;
        out[index] = limitToParamRange(out[index] + values[source] * scale);
    }
}

} // namespace synth
