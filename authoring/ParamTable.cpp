/*
 * Turns the synthesizer's layout tables into named parameter tables and uses them to store a TOML
 * document as bytes. patchParamTable and globalParamTable each build their table on first use and
 * hand out that same one afterwards. applyNamedParams walks a document over a block that already
 * holds values, such as the one from defaults: it joins nested keys into a dotted name, looks it
 * up with find and writes the byte that paramValue returns. An unknown name or a value that does
 * not fit stops the walk with an AuthoringError, whose text whereIs opens with the position.
 */
#include "authoring/ParamTable.h"

#include "authoring/SongData.h"
#include "synth/GlobalLayout.h"
#include "synth/PatchLayout.h"
#include "synth/Synth.h"

#include <algorithm>

namespace authoring {

using namespace synth;

namespace {

// The readers' form of a layout table (synth/PatchLayout.h, GlobalLayout.h).
ParamTable tableOf(const ParamInfo* params, size_t count) {
    ParamTable t;
    for (size_t i = 0; i < count; ++i) {
        const ParamInfo& info = params[i];
        ParamDef def{std::string(info.name), info.index, info.neutral, {}};
        // A choice's value is its place in the list, so the first name stands for 0. ParamChoice
        // keeps just the pointer, so the names must end in a zero and outlive the table.
        for (int v = 0; v < info.choices.count; ++v)
            def.choices.push_back({info.choices.names[v].data(), uint8_t(v)});
        t.defs.push_back(std::move(def));
    }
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
    // Positions that no definition names stay 0, and definitions at or beyond size are passed
    // over, so a caller may ask for a shorter block.
    for (const ParamDef& d : defs)
        if (size_t(d.index) < size) bytes[size_t(d.index)] = d.defaultValue;
    return bytes;
}

const ParamTable& patchParamTable() {
    static const ParamTable table = tableOf(patchbyte::params, std::size(patchbyte::params));
    return table;
}

// The 22 effect bytes, then how channel 16 speaks: a song that leaves that
// out keeps a 22-byte block.
ParamTable makeGlobalTable() {
    ParamTable t = tableOf(globalbyte::params, std::size(globalbyte::params));
    t.defs.push_back({"speech.clarity",
                      speechClarityByte,
                      uint8_t(speechExact),
                      {{"exact", uint8_t(speechExact)}, {"clear", uint8_t(speechClear)}},
                      uint8_t(speechClarityMax)});
    return t;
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

// Tries boolean, then string, then integer; a float such as 80.0 matches none of them and reaches
// the last throw. A selector also takes a raw number up to maxValue, even one above its last named
// choice.
uint8_t paramValue(const ParamDef& def, const toml::node& node, const std::string& origin) {
    if (auto b = node.as_boolean()) {
        // true and false mean the values 1 and 0, so they need at least two choices to select
        // between.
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
            // Only into groups that some parameter's name has: the nesting of
            // a file's keys then stays as shallow as the names themselves.
            const std::string group = name + ".";
            // The added dot keeps the match to whole name parts: "osc1." begins osc1.mode, while
            // "osc." does not.
            const bool known = std::any_of(params.defs.begin(), params.defs.end(), [&](const ParamDef& d) {
                return d.name.compare(0, group.size(), group) == 0;
            });
            if (!known)
                throw AuthoringError(whereIs(origin, node) + "unknown parameter group \"" + name + "\"");
            applyNamedParams(params, *sub, bytes, origin, {}, group);
            continue;
        }
        const ParamDef* def = params.find(name);
        if (!def) {
            const toml::node& at = node;
            throw AuthoringError(whereIs(origin, at) + "unknown parameter \"" + name + "\"");
        }
        // at() throws when bytes is too short for the index, so the caller must size the block for
        // the names it accepts. Bytes whose keys are absent keep their earlier value.
        bytes.at(size_t(def->index)) = paramValue(*def, node, origin);
    }
}

} // namespace authoring
