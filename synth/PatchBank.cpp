#include "synth/PatchBank.h"

namespace synth {

namespace {

uint32_t readOffset(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

float sourceValue(const ModSources& sources, int32_t source) {
    if (source == modsource::velocity) return sources.velocity;
    if (source <= modsource::controller7) return sources.controllers[source - modsource::controller1];
    if (source <= modsource::env2) return sources.envelopes[source - modsource::env1];
    if (source <= modsource::lfo2) return sources.lfos[source - modsource::lfo1];
    return sources.key;
}

} // namespace

const uint8_t* patchForProgram(const uint8_t* bank, int32_t program) {
    return bank + readOffset(bank + 4 * program);
}

void buildParams(const uint8_t* patch, int32_t first, int32_t count, const ModSources& sources, float* out) {
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(patch[first + i]);

    const int32_t entries = patch[patchbyte::modCount];
    const uint8_t* entry = patch + patchbyte::headerSize;
    for (int32_t e = 0; e < entries; ++e, entry += patchbyte::modEntrySize) {
        const int32_t index = entry[2] - first;
        if (index < 0 || index >= count) continue;
        const float scale = (static_cast<float>(entry[1]) - 64.0f) / 64.0f;
        float value = out[index] + sourceValue(sources, entry[0]) * scale;
        if (value < 0.0f) value = 0.0f;
        if (value > 128.0f) value = 128.0f;
        out[index] = value;
    }
}

} // namespace synth
