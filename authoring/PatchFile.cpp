/*
 * Reads synthesizer patches from TOML and packs them into a byte bank. readPatchSet gathers the
 * files, parsePatchText splits each into patches, and parsePatch fills one: neutral defaults
 * first, then the named parameter bytes, then the keys that applyNamedParams was told to skip.
 * checkPatchSet runs once all files are merged, since a clash can lie between two of them. The
 * lookups of PatchSet return pointers into its vector, which hold only while that vector is left
 * unchanged. buildPatchBank takes one such pointer for each program and serializes the patches
 * through Patch::bytes.
 */
#include "authoring/PatchFile.h"

#include "authoring/FileBytes.h"
#include "authoring/ParamTable.h"
#include "authoring/TomlText.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace authoring {

using namespace synth;

namespace {

std::string sourceNames() {
    std::string out;
    for (const modsource::Name& c : modsource::names) out += (out.empty() ? "" : ", ") + std::string(c.name);
    return out;
}

uint8_t modSource(const toml::node& node, const std::string& origin) {
    if (auto s = node.as_string()) {
        for (const modsource::Name& c : modsource::names)
            if (s->get() == c.name) return c.value;
        throw AuthoringError(whereIs(origin, node) + "unknown modulation source \"" + s->get() +
                             "\" (one of " + sourceNames() + ", or a number)");
    }
    if (auto i = node.as_integer(); i && i->get() >= 0 && i->get() <= 255) return uint8_t(i->get());
    throw AuthoringError(whereIs(origin, node) +
                         "modulation source must be a name or a number from 0 to 255");
}

// A name must belong to a byte that lies before polyphony in the layout. A number is stored as the
// raw byte, whether or not a parameter has that index.
uint8_t modDestination(const toml::node& node, const std::string& origin) {
    if (auto s = node.as_string()) {
        const ParamDef* def = patchParamTable().find(s->get());
        if (!def || def->index >= patchbyte::polyphony)
            throw AuthoringError(whereIs(origin, node) + "\"" + s->get() +
                                 "\" is not a parameter that modulation can reach");
        return uint8_t(def->index);
    }
    if (auto i = node.as_integer(); i && i->get() >= 0 && i->get() <= 255) return uint8_t(i->get());
    throw AuthoringError(whereIs(origin, node) +
                         "modulation destination must be a parameter name or a number");
}

// amount is the stored byte (64 = none); scale is the factor it stands for,
// a multiple of 1/64 from -1 to 63/64.
uint8_t modAmount(const toml::table& entry, const std::string& origin) {
    const toml::node* amount = entry.get("amount");
    const toml::node* scale = entry.get("scale");
    // True when both keys are given or neither is, so exactly one of them is left below.
    if ((amount != nullptr) == (scale != nullptr))
        throw AuthoringError(whereIs(origin, entry) +
                             "a modulation entry needs either amount (0 to 127, 64 = "
                             "none) or scale (-1.0 to 0.984375)");
    if (amount) {
        auto i = amount->as_integer();
        if (!i || i->get() < 0 || i->get() > 127)
            throw AuthoringError(whereIs(origin, *amount) +
                                 "modulation amount must be a number from 0 to 127");
        return uint8_t(i->get());
    }
    std::optional<double> value = scale->value<double>();
    // Multiplying by 64 is exact in binary floating point, so the whole-number test below can
    // compare directly. 0.5 gives 32 steps and is stored as 96, -1.0 is stored as 0 and 63/64 as
    // 127; 0.3 gives 19.2 and is refused.
    double steps = value ? *value * 64.0 : 1000.0;
    if (!value || steps < -64.0 || steps > 63.0 || steps != double(int64_t(steps)))
        throw AuthoringError(whereIs(origin, *scale) +
                             "modulation scale must be a multiple of 1/64 from -1.0 to 0.984375");
    return uint8_t(64 + int64_t(steps));
}

// Numbers 0 to 127 and ranges like "8-15", alone or in a list, into out.
void addNumbers(std::vector<int>& out, const toml::node& node, const std::string& origin, const char* what) {
    // A plain number is a range of one. In "8-15" the stream reads 8, the dash and 15 and must
    // then be at its end, so "8-15x" is refused; first = -1 marks the failure for the check below.
    // Results are appended, so program and programs can feed one list.
    auto addOne = [&](const toml::node& item) {
        int64_t first = -1, last = -1;
        if (auto i = item.as_integer())
            first = last = i->get();
        else if (auto s = item.as_string()) {
            std::istringstream in(s->get());
            char dash = 0;
            if (!(in >> first >> dash >> last) || dash != '-' || !in.eof()) first = -1;
        }
        if (first < 0 || last > 127 || first > last)
            throw AuthoringError(whereIs(origin, item) + what +
                                 " are numbers 0 to 127 or ranges like \"8-15\"");
        for (int64_t p = first; p <= last; ++p) out.push_back(int(p));
    };
    if (auto array = node.as_array())
        for (const toml::node& item : *array) addOne(item);
    else
        addOne(node);
}

Patch parsePatch(const toml::table& table, const std::string& origin) {
    Patch patch;
    patch.origin = origin;
    std::vector<uint8_t> bytes = patchParamTable().defaults(patchbyte::paramCount);
    // The listed keys are read by the code below. Any other top-level key must name a parameter or
    // a group, so a new key of another kind has to be added to this list.
    applyNamedParams(
        patchParamTable(), table, bytes, origin,
        {"name", "program", "programs", "drums", "drum_keys", "drum_notes", "mod", "description"});
    std::copy(bytes.begin(), bytes.end(), patch.params.begin());
    // The message takes its position from the key, so this relies on the neutral polyphony not
    // being 0: a 0 must then have come from the file.
    if (patch.params[patchbyte::polyphony] == 0)
        throw AuthoringError(whereIs(origin, *table.get("polyphony")) + "polyphony must be at least 1");

    if (auto name = table["name"].value<std::string>()) patch.name = *name;
    if (const toml::node* n = table.get("program")) addNumbers(patch.programs, *n, origin, "programs");
    if (const toml::node* n = table.get("programs")) addNumbers(patch.programs, *n, origin, "programs");
    if (const toml::node* n = table.get("drum_keys")) addNumbers(patch.drumKeys, *n, origin, "drum keys");
    // Has to follow drum_keys, as each key named here must already be in patch.drumKeys. With { 60
    // = 81 }, drum key 60 sounds the patch at key 81.
    if (const toml::node* n = table.get("drum_notes")) {
        const toml::table* notes = n->as_table();
        if (!notes)
            throw AuthoringError(whereIs(origin, *n) + "drum_notes is a table like { 60 = 81, 61 = 74 }");
        for (const auto& [key, value] : *notes) {
            const std::string name(key.str());
            int drumKey = -1;
            // TOML keys are text. The limit of three digits keeps stoi from overflowing, and a
            // name that fails leaves drumKey at -1 for the range check.
            if (!name.empty() && name.size() <= 3 &&
                std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                drumKey = std::stoi(name);
            if (drumKey < 0 || drumKey > 127)
                throw AuthoringError(whereIs(origin, value) + "drum_notes: \"" + name +
                                     "\" is not a drum key from 0 to 127");
            if (std::find(patch.drumKeys.begin(), patch.drumKeys.end(), drumKey) == patch.drumKeys.end())
                throw AuthoringError(whereIs(origin, value) + "drum_notes: key " + name +
                                     " is not one of the patch's drum_keys");
            auto note = value.as_integer();
            if (!note || note->get() < 0 || note->get() > 127)
                throw AuthoringError(whereIs(origin, value) + "drum_notes: the key played for drum key " +
                                     name + " is a number from 0 to 127");
            patch.drumNotes[drumKey] = int(note->get());
        }
    }
    if (const toml::node* n = table.get("drums")) {
        auto b = n->as_boolean();
        if (!b) throw AuthoringError(whereIs(origin, *n) + "drums is true or false");
        patch.drums = b->get();
    }
    if (const toml::node* n = table.get("mod")) {
        const toml::array* list = n->as_array();
        if (!list)
            throw AuthoringError(whereIs(origin, *n) + "mod is a list of { source, amount, destination }");
        for (const toml::node& item : *list) {
            const toml::table* entry = item.as_table();
            if (!entry) throw AuthoringError(whereIs(origin, item) + "each mod entry is a table");
            for (const auto& [key, value] : *entry)
                if (key != "source" && key != "amount" && key != "scale" && key != "destination")
                    throw AuthoringError(whereIs(origin, value) + "unknown modulation field \"" +
                                         std::string(key.str()) + "\"");
            const toml::node* source = entry->get("source");
            const toml::node* destination = entry->get("destination");
            if (!source || !destination)
                throw AuthoringError(whereIs(origin, item) +
                                     "a modulation entry needs a source and a destination");
            ModEntryBytes mod;
            mod.source = modSource(*source, origin);
            mod.amount = modAmount(*entry, origin);
            mod.destination = modDestination(*destination, origin);
            patch.mods.push_back(mod);
        }
        // Patch::bytes stores the count in a single byte.
        if (patch.mods.size() > 255)
            throw AuthoringError(whereIs(origin, *n) + "more than 255 modulation entries");
    }
    return patch;
}

} // namespace

std::array<uint8_t, synth::patchbyte::paramCount> defaultPatchParams() {
    std::vector<uint8_t> bytes = patchParamTable().defaults(patchbyte::paramCount);
    std::array<uint8_t, synth::patchbyte::paramCount> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

std::string patchParamName(int index) {
    const ParamDef* def = patchParamTable().byIndex(index);
    return def ? def->name : "";
}

// Two modulation entries add 1 + 6 = 7 bytes to the parameters: the count, then three bytes for
// each. The count must stay within 255, the limit parsePatch sets; code that fills mods by other
// means has to keep to it.
std::vector<uint8_t> Patch::bytes() const {
    std::vector<uint8_t> out(params.begin(), params.end());
    out.push_back(uint8_t(mods.size()));
    for (const ModEntryBytes& m : mods) out.insert(out.end(), {m.source, m.amount, m.destination});
    return out;
}

// The first match in set order is returned; after checkPatchSet there can be no second patch with
// the same number.
const Patch* PatchSet::forProgram(int program) const {
    for (const Patch& p : patches)
        if (std::find(p.programs.begin(), p.programs.end(), program) != p.programs.end()) return &p;
    return nullptr;
}

// If several patches are marked, the first in set order is the kit.
const Patch* PatchSet::drumKit() const {
    for (const Patch& p : patches)
        if (p.drums) return &p;
    return nullptr;
}

const Patch* PatchSet::forDrumKey(int key) const {
    for (const Patch& p : patches)
        if (std::find(p.drumKeys.begin(), p.drumKeys.end(), key) != p.drumKeys.end()) return &p;
    return nullptr;
}

// A document with a patch key is a list of patches and may hold nothing beside it, as a stray
// field would belong to none of them. Without that key the whole document is one patch. Clashes
// are not looked for here; a caller that needs this runs checkPatchSet.
PatchSet parsePatchText(const std::string& text, const std::string& origin) {
    toml::table doc = parseTomlText(text, origin);
    PatchSet set;
    if (const toml::node* list = doc.get("patch")) {
        const toml::array* array = list->as_array();
        if (!array)
            throw AuthoringError(whereIs(origin, *list) + "patch must be written as [[patch]] tables");
        for (const auto& [key, value] : doc)
            if (key != "patch")
                throw AuthoringError(whereIs(origin, value) + "\"" + std::string(key.str()) +
                                     "\" stands outside a [[patch]] table");
        for (const toml::node& item : *array) set.patches.push_back(parsePatch(*item.as_table(), origin));
    } else {
        set.patches.push_back(parsePatch(doc, origin));
    }
    return set;
}

PatchSet readPatchSet(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> files;
    // With ec this gives false instead of throwing for a path that does not exist, which then goes
    // on to readFileBytes as a file name.
    if (fs::is_directory(path, ec)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(path, ec))
            if (entry.path().extension() == ".toml") files.push_back(entry.path().string());
        // A directory is iterated in no set order; sorting makes the order of the patches
        // repeatable, and drumKit depends on it.
        std::sort(files.begin(), files.end());
        if (files.empty()) throw AuthoringError(path + ": no .toml patch files in this folder");
    } else {
        files.push_back(path);
    }
    PatchSet set;
    for (const std::string& file : files) {
        std::vector<uint8_t> bytes = readFileBytes(file);
        PatchSet one = parsePatchText(std::string(bytes.begin(), bytes.end()), file);
        for (Patch& p : one.patches) set.patches.push_back(std::move(p));
    }
    checkPatchSet(set);
    return set;
}

void checkPatchSet(const PatchSet& set) {
    // The pointer to member lets programs and drum keys share one loop. emplace keeps the first
    // owner and returns it, so the message can name where both claims stand. A number listed twice
    // in one patch is refused as well.
    auto unique = [&](const char* what, std::vector<int> Patch::*numbers) {
        std::map<int, const Patch*> owners;
        for (const Patch& p : set.patches)
            for (int n : p.*numbers) {
                auto [it, fresh] = owners.emplace(n, &p);
                if (!fresh)
                    throw AuthoringError(p.origin + ": " + what + " " + std::to_string(n) +
                                         " is also given to " + it->second->origin +
                                         (it->second->name.empty() ? "" : " (" + it->second->name + ")"));
            }
    };
    unique("program", &Patch::programs);
    unique("drum key", &Patch::drumKeys);
}

// The bank opens with a 4-byte offset for each table entry, counted from the bank's start, and the
// patches follow. For the table A, B, A with patches of 90 bytes the offsets are 12, 102 and 12,
// and the bank has 12 + 180 = 192 bytes.
std::vector<uint8_t> buildPatchBank(const std::vector<const Patch*>& table) {
    std::vector<uint8_t> bank(4 * table.size(), 0);
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> stored;
    for (size_t p = 0; p < table.size(); ++p) {
        if (!table[p]) throw AuthoringError("patch bank: no patch for program " + std::to_string(p));
        std::vector<uint8_t> bytes = table[p]->bytes();
        // Patches are compared by their bytes alone, so two that differ just in name or programs
        // share one copy.
        auto it = std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.first == bytes; });
        uint32_t offset = it != stored.end() ? it->second : uint32_t(bank.size());
        if (it == stored.end()) {
            stored.emplace_back(bytes, offset);
            bank.insert(bank.end(), bytes.begin(), bytes.end());
        }
        // Lowest byte first: 300 is stored as 44, 1, 0, 0.
        for (int i = 0; i < 4; ++i) bank[4 * p + size_t(i)] = uint8_t(offset >> (8 * i));
    }
    return bank;
}

} // namespace authoring
