/*
 * Turns readable sources into SongData by two routes that share the settings parser.
 * buildSongFolder takes a manifest, converts the music and keeps its program numbers, which index
 * the patch bank directly, so checkPrograms must accept them before bankForSet lays out the bank.
 * importMidiSong takes any MIDI file, picks a patch for every program change of a sounding channel
 * and renumbers those changes to the slots of a bank that holds just the patches in use. Bad input
 * is thrown as AuthoringError, while musical oddities collect in Warnings and let the build go on.
 */
#include "authoring/SongSource.h"

#include "authoring/FileBytes.h"
#include "authoring/GeneralMidi.h"
#include "authoring/ParamTable.h"
#include "authoring/ScoreFile.h"
#include "authoring/SongImageWriter.h"
#include "authoring/TomlText.h"
#include "synth/Synth.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace authoring {

using namespace synth;

namespace fs = std::filesystem;

namespace {

// Length of the block without the speech mode, which parseSongSettings may append.
constexpr size_t globalsSize = globalbyte::count;

std::string readText(const std::string& path) {
    std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A missing key gives an empty list, a wrong type throws. The order is kept because a text's
// position is the number that controller 4 selects.
std::vector<std::string> readTexts(const toml::table& doc, const std::string& origin) {
    std::vector<std::string> texts;
    const toml::node* node = doc.get("texts");
    if (!node) return texts;
    const toml::array* array = node->as_array();
    if (!array) throw AuthoringError(whereIs(origin, *node) + "texts is a list of strings");
    for (const toml::node& item : *array) {
        auto s = item.value<std::string>();
        if (!s) throw AuthoringError(whereIs(origin, item) + "each text is a string");
        texts.push_back(*s);
    }
    return texts;
}

// Program changes of a MIDI song name patches of the set directly.
void checkPrograms(const SongData& song, const PatchSet& set) {
    for (int c = 0; c < 16; ++c) {
        const ChannelData& channel = song.channels[size_t(c)];
        // Only a channel that has notes needs program 0 here; a silent one may lack it.
        if (!channel.notes.empty() && channel.programs.empty() && !set.forProgram(0))
            throw AuthoringError("channel " + std::to_string(c + 1) +
                                 " plays without a program change, so it needs a patch for program 0");
        // Checked for silent channels too, since the numbers go into the song unchanged and index
        // the bank.
        for (const ValueRecord& p : channel.programs)
            if (!set.forProgram(p.value))
                throw AuthoringError("channel " + std::to_string(c + 1) + " selects program " +
                                     std::to_string(p.value) + " at tick " + std::to_string(p.tick) +
                                     ", which no patch answers to");
    }
}

// Slot n of the bank answers to program n. With patch A on program 1 and patch B on 3 and 5,
// highest is 5, the bank has six slots, B fills 3 and 5, and A fills 1 as well as the unclaimed 0,
// 2 and 4, because A is the first patch found counting up.
std::vector<uint8_t> bankForSet(const PatchSet& set) {
    int highest = -1;
    for (const Patch& p : set.patches)
        for (int program : p.programs) highest = std::max(highest, program);
    // Without any program number the table would be empty and there would be no fallback to point
    // at.
    if (highest < 0) throw AuthoringError("the patch set gives no patch a program number");
    std::vector<const Patch*> table(size_t(highest + 1), nullptr);
    const Patch* fallback = nullptr;
    for (int program = 0; program <= highest; ++program) {
        table[size_t(program)] = set.forProgram(program);
        if (!fallback) fallback = table[size_t(program)];
    }
    // Programs that no patch claims still point at a patch, so a stray program
    // change never reads outside the bank.
    for (const Patch*& entry : table)
        if (!entry) entry = fallback;
    return buildPatchBank(table);
}

// "bar B beat N" of a tick, after the meters of the tempo list.
std::string barAndBeat(const SongData& song, uint32_t tick) {
    // Counts as 4/4 from tick 0 until a tempo record says otherwise. At 128 ticks per beat a bar
    // is 512 ticks, so tick 1200 lies two bars in, at bar start 1024, and reads as bar 3 beat 2.
    uint64_t barStart = 0, bar = 1, numerator = 4, denominator = 4;
    auto advanceTo = [&](uint64_t t) {
        // Ticks per beat count quarter notes: 6/8 at 128 gives 128 * 4 * 6 / 8 = 384. The floor of
        // 1 prevents a division by zero when a tiny resolution rounds down to 0.
        uint64_t barTicks = std::max<uint64_t>(1, song.ticksPerBeat * 4 * numerator / denominator);
        // Needs t at or after barStart, so the tempo records must be in tick order.
        uint64_t bars = (t - barStart) / barTicks;
        bar += bars;
        barStart += bars * barTicks;
    };
    for (const TempoRecord& r : song.tempos) {
        if (r.tick > tick) break;
        advanceTo(r.tick);
        // In 4/4 at 128, a record at tick 600 cuts bar 2 (from 512) short and bar 3 starts at 600.
        if (r.tick > barStart) ++bar, barStart = r.tick; // a meter change starts a bar
        numerator = std::max<uint8_t>(1, r.numerator), denominator = std::max<uint8_t>(1, r.denominator);
    }
    advanceTo(tick);
    // A beat is one unit of the denominator, so in 6/8 at 128 it lasts 64 ticks.
    uint64_t beatTicks = std::max<uint64_t>(1, song.ticksPerBeat * 4 / denominator);
    return "bar " + std::to_string(bar) + " beat " + std::to_string((tick - barStart) / beatTicks + 1);
}

} // namespace

void checkSpeechCues(const SongData& song, Warnings& warnings) {
    const ChannelData& voice = song.channels[15];
    const std::vector<ValueRecord>& selections = voice.controllers[3]; // controller 4
    // A number past the end of the list reads as an empty text, which has no pause and raises no
    // warning.
    auto textOf = [&](size_t index) { return index < song.texts.size() ? song.texts[index] : std::string(); };
    // Both characters stop the reader, but only "!" is counted against the notes in checkCount.
    auto hasPause = [](const std::string& text) { return text.find_first_of("!_") != std::string::npos; };

    // The speech reader, followed from event to event: between events it
    // reads on until it stops at a pause of its text.
    size_t text = 0;
    uint32_t selectedAt = 0;
    bool waiting = false;            // stopped at a pause
    bool waitingAtSelection = false; // the selection left that pause pending
    bool fresh = true;               // no note since the selection
    uint32_t lastTick = 0;
    int notes = 0; // note-ons under the selected text

    // Must run before text and notes change, as it judges the selection that is ending. Four "!"
    // with 8 notes pass; with 6 notes the remainder is 2 and it warns. Texts without notes or
    // without "!" are left alone.
    auto checkCount = [&]() {
        std::string t = textOf(text);
        int pauses = int(std::count(t.begin(), t.end(), '!'));
        if (notes > 0 && pauses > 0 && notes % pauses != 0)
            warnings.messages.push_back("channel 16: text " + std::to_string(text) + " (selected at " +
                                        barAndBeat(song, selectedAt) + ") has " + std::to_string(pauses) +
                                        " \"!\" for " + std::to_string(notes) +
                                        " notes, so its words drift off the melody");
    };
    // Any passing of time is taken as enough for the reader to reach its next pause. Events on the
    // same tick leave the state as it was, and a reader already waiting stays so until a note
    // releases it.
    auto passTime = [&](uint32_t tick) {
        if (tick > lastTick && !waiting) waiting = hasPause(textOf(text));
        lastTick = tick;
    };

    size_t s = 0;
    for (const NoteRecord& note : voice.notes) {
        // A record with velocity 0 is no note-on, so it neither releases a pause nor counts as a
        // sung note.
        if (note.velocity == 0) continue;
        // Within a tick the sequencer sends the controllers before the notes.
        for (; s < selections.size() && selections[s].tick <= note.tick; ++s) {
            if (selections[s].value >= 63) continue; // the speaking rate
            // Time up to the selection belongs to the old text, so passTime and checkCount come
            // before the switch. Swapping them would judge the old notes by the new text.
            passTime(selections[s].tick);
            checkCount();
            text = selections[s].value;
            selectedAt = selections[s].tick;
            // Kept apart from waiting, which the coming passTime may set for the new text's own
            // pause.
            waitingAtSelection = waiting;
            fresh = true;
            notes = 0;
        }
        passTime(note.tick);
        std::string t = textOf(text);
        // The leading "!" has been read only if the reader was free at the selection and time has
        // passed since. With "!la" selected at tick 100, a note at 100 comes too early and one at
        // 101 is in time; if the reader was already waiting, the later note is silent as well.
        bool leadingPauseRead = !waitingAtSelection && note.tick > selectedAt;
        // fresh limits the warning to the first note after a selection.
        if (fresh && !t.empty() && t[0] == '!' && !leadingPauseRead)
            warnings.messages.push_back(
                "channel 16: the note at " + barAndBeat(song, note.tick) + " (tick " +
                std::to_string(note.tick) + ") sings nothing: text " + std::to_string(text) +
                " begins with \"!\", which the speech reads " +
                "only after this note-on has released the pause" +
                (note.tick == selectedAt ? "" : " it was waiting at when the text was selected"));
        fresh = false;
        waiting = false; // released; it reads on until the next pause
        ++notes;
    }
    // No later selection closes the last text, so it is counted here.
    checkCount();
}

std::vector<uint8_t> defaultGlobals() {
    return globalParamTable().defaults(globalsSize);
}

// Looks at globals and texts alone, so a whole song.toml can be passed in. Without a globals table
// the defaults stay at their plain length.
SongSettings parseSongSettings(const std::string& text, const std::string& origin) {
    toml::table doc = parseTomlText(text, origin);
    SongSettings settings;
    settings.globals = defaultGlobals();
    if (const toml::node* node = doc.get("globals")) {
        const toml::table* table = node->as_table();
        if (!table) throw AuthoringError(whereIs(origin, *node) + "globals is a table");
        // Room for the speech mode; it stays in the block only when it is not
        // the exact mode, so a song that does not ask for it keeps its image.
        settings.globals.resize(size_t(speechClarityByte) + 1, uint8_t(speechExact));
        // Named values overwrite the defaults; parameters not named keep theirs.
        applyNamedParams(globalParamTable(), *table, settings.globals, origin);
        if (settings.globals.back() == speechExact) settings.globals.pop_back();
    }
    settings.texts = readTexts(doc, origin);
    return settings;
}

BuiltSong buildSongFolder(const std::string& folder, Warnings& warnings) {
    std::string manifestPath = (fs::path(folder) / "song.toml").string();
    std::string manifestText = readText(manifestPath);
    toml::table doc = parseTomlText(manifestText, manifestPath);
    // Refuses unknown keys, so that a misspelt setting is reported instead of silently ignored.
    for (const auto& [key, value] : doc)
        if (key != "ticks_per_beat" && key != "music" && key != "patches" && key != "globals" &&
            key != "texts")
            throw AuthoringError(whereIs(manifestPath, value) + "unknown setting \"" +
                                 std::string(key.str()) + "\"");

    BuiltSong built;
    SongSettings settings = parseSongSettings(manifestText, manifestPath);
    int64_t ticksPerBeat = doc["ticks_per_beat"].value_or<int64_t>(128);
    // Tested as a 64-bit value, before the cast to uint32_t below could wrap a negative or huge
    // number.
    if (ticksPerBeat < 1 || ticksPerBeat > player::maxTicksPerBeat)
        throw AuthoringError(manifestPath + ": ticks_per_beat must be from 1 to " +
                             std::to_string(player::maxTicksPerBeat));
    auto music = doc["music"].value<std::string>();
    auto patches = doc["patches"].value<std::string>();
    if (!music || !patches)
        throw AuthoringError(manifestPath + ": music and patches must name a file or folder");

    std::string musicPath = (fs::path(folder) / *music).string();
    // The extension alone decides; anything else is compiled as a score.
    if (fs::path(musicPath).extension() == ".mid" || fs::path(musicPath).extension() == ".midi")
        built.midi = readMidiFile(musicPath);
    else
        built.midi = compileScore(readText(musicPath), musicPath);

    PatchSet set = readPatchSet((fs::path(folder) / *patches).string());
    SongData& song = built.song;
    song.ticksPerBeat = uint32_t(ticksPerBeat);
    songFromMidi(built.midi, song, warnings);
    checkPrograms(song, set);
    song.globals = settings.globals;
    song.texts = settings.texts;
    song.patchBank = bankForSet(set);
    // Has to follow the assignment of song.texts, or each text would look empty and nothing would
    // be reported.
    checkSpeechCues(song, warnings);
    return built;
}

SongData importMidiSong(const MidiFile& midi, const std::string& patchPath, uint32_t ticksPerBeat,
                        Warnings& warnings, ChannelPatchNames* names) {
    SongSettings settings;
    settings.globals = defaultGlobals();
    std::string globalsPath = (fs::path(patchPath) / "globals.toml").string();
    // With an error code these calls do not throw; a path that can't be examined counts as no
    // folder.
    std::error_code ec;
    if (fs::is_directory(patchPath, ec) && fs::exists(globalsPath, ec))
        settings = parseSongSettings(readText(globalsPath), globalsPath);

    PatchSet set;
    if (fs::is_directory(patchPath, ec)) {
        // globals.toml is the set's settings, not a patch
        std::vector<std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(patchPath, ec))
            if (entry.path().extension() == ".toml" && entry.path().filename() != "globals.toml")
                files.push_back(entry.path().string());
        // Directory order is unspecified. Sorting makes the set order, and with it the fallback
        // patch, the same on every machine.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            PatchSet one = readPatchSet(file);
            for (Patch& p : one.patches) set.patches.push_back(std::move(p));
        }
        if (set.patches.empty()) throw AuthoringError(patchPath + ": no patches in this folder");
    } else {
        set = readPatchSet(patchPath);
    }

    checkPatchSet(set);

    SongData song;
    song.ticksPerBeat = ticksPerBeat;
    songFromGeneralMidi(midi, song, warnings);
    std::vector<DrumPart> drums = splitDrums(song, set, warnings);

    // From here on pointers into set.patches are held, so the set must not grow or be reordered.
    const Patch* fallback = set.forProgram(0) ? set.forProgram(0) : &set.patches.front();
    std::vector<Patch> wired; // every patch as the import plays it, in set order
    wired.reserve(set.patches.size());
    for (const Patch& p : set.patches) wired.push_back(wireForImport(p));
    // Finds the wired copy by position, which works only for pointers into set.patches.
    auto wiredOf = [&](const Patch* patch) { return &wired[size_t(patch - set.patches.data())]; };
    std::vector<const Patch*> table; // new program number -> patch
    // Hands out numbers in order of first use: the first patch gets 0, the next new one 1, and a
    // repeat gets its old number. The cast could wrap past 255, but a table of more than 128 is
    // refused after the loop.
    auto numberOf = [&](const Patch* patch) {
        auto it = std::find(table.begin(), table.end(), patch);
        if (it != table.end()) return uint8_t(it - table.begin());
        table.push_back(patch);
        return uint8_t(table.size() - 1);
    };
    for (int c = 0; c < 16; ++c) {
        ChannelData& channel = song.channels[size_t(c)];
        if (channel.notes.empty()) continue;
        const Patch* part = nullptr;
        for (const DrumPart& d : drums)
            if (d.channel == c) part = d.patch;
        // A drum part wins over any program; then comes the set's own match, then the fallback
        // with a warning.
        auto choose = [&](int program) {
            if (part) return part;
            if (const Patch* p = set.forProgram(program)) return p;
            warnings.once("no-patch-" + std::to_string(program),
                          "no patch for program " + std::to_string(program) + "; it plays " +
                              (fallback->name.empty() ? fallback->origin : fallback->name),
                          5);
            return fallback;
        };
        // Every channel starts with its own patch, whatever it held before.
        if (channel.programs.empty() || channel.programs.front().tick != 0)
            channel.programs.insert(channel.programs.begin(), ValueRecord{0, 0});
        for (ValueRecord& p : channel.programs) {
            const Patch* patch = choose(p.value);
            // Replaces the MIDI program with the bank slot, so choose must read the value first.
            p.value = numberOf(wiredOf(patch));
            if (!names) continue;
            std::string& list = (*names)[size_t(c)];
            std::string name = patch->name.empty() ? fs::path(patch->origin).stem().string() : patch->name;
            // The added commas make whole names match: "Pia" is not taken as present in
            // "Bass,Piano".
            if (("," + list + ",").find("," + name + ",") == std::string::npos)
                list += (list.empty() ? "" : ",") + name;
        }
    }
    if (table.size() > 128) throw AuthoringError("the song needs more than 128 different patches");
    // A song without notes still gets a bank with one patch.
    if (table.empty()) table.push_back(wiredOf(fallback));
    song.patchBank = buildPatchBank(table);
    song.globals = settings.globals;
    song.texts = settings.texts;
    alignToPlayerFrames(song);
    return song;
}

// The image goes first, so if it fails no MIDI file is written.
void writeBuiltSong(const BuiltSong& built, const std::string& imagePath, const std::string& midiPath) {
    writeFileBytes(imagePath, writeSongImage(built.song));
    if (!midiPath.empty()) writeFileBytes(midiPath, serializeMidiFile(built.midi));
}

} // namespace authoring
