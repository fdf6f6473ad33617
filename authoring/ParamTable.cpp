#include "authoring/ParamTable.h"

#include "authoring/SongData.h"
#include "synth/Synth.h"

#include <algorithm>

namespace {

const std::vector<ParamChoice> oscModes = {{"off", 0},   {"rise-fall", 1}, {"pulse", 2}, {"sine", 3},
                                           {"noise", 4}, {"pm", 5},        {"bus1", 6},  {"bus2", 7}};
const std::vector<ParamChoice> filterModes = {{"bypass", 0},         {"lowpass", 1},        {"bandpass", 2},
                                              {"highpass", 3},       {"notch", 4},          {"peak", 5},
                                              {"ladder-lowpass", 6}, {"ladder-highpass", 7}};
const std::vector<ParamChoice> distortionModes = {
    {"off", 0},       {"shaper", 1},  {"clipper", 2},         {"crusher", 3},
    {"decimator", 4}, {"lowpass", 5}, {"bandpass", 6},        {"highpass", 7},
    {"notch", 8},     {"peak", 9},    {"ladder-lowpass", 10}, {"ladder-highpass", 11}};
const std::vector<ParamChoice> routings = {{"single", 0}, {"serial", 1}, {"parallel", 2}};
const std::vector<ParamChoice> lfoShapes = {
    {"saw", 0}, {"triangle", 1}, {"square", 2}, {"sine", 3}, {"random", 4}};
const std::vector<ParamChoice> polarities = {{"positive", 0}, {"negative", 1}, {"bipolar", 2}};
const std::vector<ParamChoice> keySyncs = {{"free", 0}, {"phase", 1}, {"restart", 2}};
const std::vector<ParamChoice> orders = {{"distortion-first", 0}, {"delay-first", 1}};
const std::vector<ParamChoice> detectors = {{"off", 0}, {"peak", 1}, {"rms", 2}};
const std::vector<ParamChoice> stereoModes = {{"linked", 0}, {"unlinked", 1}};
const std::vector<ParamChoice> switches = {{"off", 0}, {"on", 1}};

void addDistortion(ParamTable& t, const std::string& prefix, int base) {
    t.defs.push_back({prefix + ".mode", base, 0, distortionModes});
    t.defs.push_back({prefix + ".drive", base + 1, 32, {}});
    t.defs.push_back({prefix + ".amount", base + 2, 127, {}});
    t.defs.push_back({prefix + ".color", base + 3, 64, {}});
}

void addModDelay(ParamTable& t, const std::string& prefix, int base) {
    const char* names[] = {"wet", "feedback", "left", "right", "rate", "depth", "phase"};
    const uint8_t defaults[] = {64, 64, 0, 0, 64, 0, 64};
    for (int i = 0; i < 7; ++i) t.defs.push_back({prefix + "." + names[i], base + i, defaults[i], {}});
}

void addCompressor(ParamTable& t, const std::string& prefix, int base) {
    t.defs.push_back({prefix + ".detector", base, 0, detectors});
    t.defs.push_back({prefix + ".stereo", base + 1, 0, stereoModes});
    t.defs.push_back({prefix + ".makeup", base + 2, 0, switches});
    const char* names[] = {"lookahead", "threshold", "ratio", "attack", "release", "gain"};
    const uint8_t defaults[] = {0, 64, 0, 64, 64, 64};
    for (int i = 0; i < 6; ++i) t.defs.push_back({prefix + "." + names[i], base + 3 + i, defaults[i], {}});
}

ParamTable makePatchTable() {
    ParamTable t;
    t.defs.push_back({"pan", 0, 64, {}});
    t.defs.push_back({"transpose", 1, 64, {}});
    for (int o = 0; o < 3; ++o) {
        std::string p = "osc" + std::to_string(o + 1);
        int b = 2 + 6 * o;
        t.defs.push_back({p + ".mode", b, 0, oscModes});
        t.defs.push_back({p + ".ring", b + 1, 0, switches});
        t.defs.push_back({p + ".transpose", b + 2, 64, {}});
        t.defs.push_back({p + ".fine", b + 3, 64, {}});
        t.defs.push_back({p + ".color", b + 4, 64, {}});
        t.defs.push_back({p + ".gain", b + 5, 96, {}});
    }
    for (int f = 0; f < 2; ++f) {
        std::string p = "filter" + std::to_string(f + 1);
        int b = 20 + 3 * f;
        t.defs.push_back({p + ".mode", b, 0, filterModes});
        t.defs.push_back({p + ".cutoff", b + 1, 127, {}});
        t.defs.push_back({p + ".resonance", b + 2, 0, {}});
    }
    t.defs.push_back({"filter_routing", 26, 0, routings});
    t.defs.push_back({"filter_balance", 27, 64, {}});
    addDistortion(t, "distortion", 28);
    for (int e = 0; e < 2; ++e) {
        std::string p = "env" + std::to_string(e + 1);
        int b = 32 + 6 * e;
        const char* names[] = {"attack", "decay", "sustain", "slope", "release", "gain"};
        const uint8_t defaults[] = {0, 64, 127, 64, 48, 127};
        for (int i = 0; i < 6; ++i) t.defs.push_back({p + "." + names[i], b + i, defaults[i], {}});
    }
    for (int l = 0; l < 2; ++l) {
        std::string p = "lfo" + std::to_string(l + 1);
        int b = 44 + 7 * l;
        t.defs.push_back({p + ".shape", b, 0, lfoShapes});
        t.defs.push_back({p + ".key_sync", b + 1, 0, switches});
        t.defs.push_back({p + ".one_shot", b + 2, 0, switches});
        t.defs.push_back({p + ".rate", b + 3, 64, {}});
        t.defs.push_back({p + ".phase", b + 4, 0, {}});
        t.defs.push_back({p + ".polarity", b + 5, 0, polarities});
        t.defs.push_back({p + ".amount", b + 6, 0, {}});
    }
    t.defs.push_back({"key_sync", 58, 0, keySyncs});
    const char* channelNames[] = {"volume",    "bus1_return", "bus2_return", "bus1_send",
                                  "bus2_send", "reverb",      "delay"};
    const uint8_t channelDefaults[] = {100, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i)
        t.defs.push_back({std::string("channel.") + channelNames[i], 59 + i, channelDefaults[i], {}});
    t.defs.push_back({"channel.order", 66, 0, orders});
    t.defs.push_back({"channel.bass_boost", 67, 0, {}});
    addDistortion(t, "channel.distortion", 68);
    addModDelay(t, "channel.chorus", 72);
    addCompressor(t, "channel.compressor", 79);
    t.defs.push_back({"polyphony", 88, 8, {}});
    return t;
}

ParamTable makeGlobalTable() {
    ParamTable t;
    const char* reverbNames[] = {"decay", "brightness", "low_cut", "input"};
    const uint8_t reverbDefaults[] = {63, 80, 20, 64};
    for (int i = 0; i < 4; ++i)
        t.defs.push_back({std::string("reverb.") + reverbNames[i], i, reverbDefaults[i], {}});
    addModDelay(t, "delay", 4);
    t.defs.push_back({"master.low_cut", 11, 0, {}});
    t.defs.push_back({"master.high_cut", 12, 127, {}});
    addCompressor(t, "compressor", 13);
    // Beyond the 22 bytes of the effects: how channel 16 speaks. A song that
    // leaves it out keeps a 22-byte block.
    t.defs.push_back({"speech.clarity",
                      speechClarityByte,
                      uint8_t(speechExact),
                      {{"exact", uint8_t(speechExact)}, {"clear", uint8_t(speechClear)}},
                      uint8_t(speechClarityMax)});
    return t;
}

std::string describeChoices(const ParamDef& def) {
    std::string out;
    for (const ParamChoice& c : def.choices)
        out += (out.empty() ? "\"" : ", \"") + std::string(c.name) + "\"";
    return out;
}

} // namespace

const ParamDef* ParamTable::find(const std::string& name) const {
    for (const ParamDef& d : defs)
        if (d.name == name) return &d;
    return nullptr;
}

const ParamDef* ParamTable::byIndex(int index) const {
    for (const ParamDef& d : defs)
        if (d.index == index) return &d;
    return nullptr;
}

std::vector<uint8_t> ParamTable::defaults(size_t size) const {
    std::vector<uint8_t> bytes(size, 0);
    for (const ParamDef& d : defs)
        if (size_t(d.index) < size) bytes[size_t(d.index)] = d.defaultValue;
    return bytes;
}

const ParamTable& patchParamTable() {
    static const ParamTable table = makePatchTable();
    return table;
}

const ParamTable& globalParamTable() {
    static const ParamTable table = makeGlobalTable();
    return table;
}

std::string whereIs(const std::string& origin, const toml::node& node) {
    const toml::source_region& src = node.source();
    if (src.begin.line == 0) return origin + ": ";
    return origin + ":" + std::to_string(src.begin.line) + ":" + std::to_string(src.begin.column) + ": ";
}

uint8_t paramValue(const ParamDef& def, const toml::node& node, const std::string& origin) {
    if (auto b = node.as_boolean()) {
        if (def.choices.empty() || def.choices.size() < 2)
            throw AuthoringError(whereIs(origin, node) + def.name + " takes a number, not true or false");
        return b->get() ? 1 : 0;
    }
    if (auto s = node.as_string()) {
        for (const ParamChoice& c : def.choices)
            if (s->get() == c.name) return c.value;
        if (def.choices.empty())
            throw AuthoringError(whereIs(origin, node) + def.name + " takes a number from 0 to 127");
        throw AuthoringError(whereIs(origin, node) + "\"" + s->get() + "\" is not a value of " + def.name +
                             " (one of " + describeChoices(def) + ", or a number)");
    }
    if (auto i = node.as_integer()) {
        int64_t v = i->get();
        if (v < 0 || v > def.maxValue)
            throw AuthoringError(whereIs(origin, node) + def.name + " = " + std::to_string(v) +
                                 " is outside 0 to " + std::to_string(def.maxValue));
        return uint8_t(v);
    }
    throw AuthoringError(whereIs(origin, node) + def.name + " takes a whole number" +
                         (def.choices.empty() ? "" : " or one of " + describeChoices(def)));
}

void applyNamedParams(const ParamTable& params, const toml::table& table, std::vector<uint8_t>& bytes,
                      const std::string& origin, const std::vector<std::string>& skip,
                      const std::string& prefix) {
    for (const auto& [key, node] : table) {
        std::string name = prefix + std::string(key.str());
        if (prefix.empty() && std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        if (const toml::table* sub = node.as_table()) {
            applyNamedParams(params, *sub, bytes, origin, {}, name + ".");
            continue;
        }
        const ParamDef* def = params.find(name);
        if (!def) {
            const toml::node& at = node;
            throw AuthoringError(whereIs(origin, at) + "unknown parameter \"" + name + "\"");
        }
        bytes.at(size_t(def->index)) = paramValue(*def, node, origin);
    }
}
