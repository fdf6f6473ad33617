// ParamTable: named parameter bytes. Patches and the global parameter block
// are runs of bytes whose meaning depends on their position; a ParamTable
// gives every position a dotted name (osc1.mode, reverb.decay), a neutral
// default and, for selector bytes, the names of their values. The TOML
// readers walk a document against such a table, so a misspelt name or an
// out-of-range value is caught with its line and column.
#pragma once

#include <cstdint>
#include <string>
#include <toml++/toml.h>
#include <vector>

namespace authoring {

struct ParamChoice {
    const char* name;
    uint8_t value;
};

struct ParamDef {
    std::string name;
    int index;
    uint8_t defaultValue;
    std::vector<ParamChoice> choices; // empty: a plain number 0 to 127
    uint8_t maxValue = 127;           // highest number accepted
};

struct ParamTable {
    std::vector<ParamDef> defs;
    const ParamDef* find(const std::string& name) const;
    const ParamDef* byIndex(int index) const;
    std::vector<uint8_t> defaults(size_t size) const;
};

const ParamTable& patchParamTable();
const ParamTable& globalParamTable();

// "file:line:column: " for a node, or "file: " when it has no position.
std::string whereIs(const std::string& origin, const toml::node& node);

// Value of a number, boolean or named choice for def; throws AuthoringError.
uint8_t paramValue(const ParamDef& def, const toml::node& node, const std::string& origin);

// Walks table recursively and stores every leaf into bytes by its dotted
// name (prefix + key). Keys listed in skip (top level only) are left to the
// caller. Throws AuthoringError on unknown names or bad values.
void applyNamedParams(const ParamTable& params, const toml::table& table, std::vector<uint8_t>& bytes,
                      const std::string& origin, const std::vector<std::string>& skip = {},
                      const std::string& prefix = "");

} // namespace authoring
