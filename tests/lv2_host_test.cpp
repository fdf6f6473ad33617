// The LV2 instrument from the outside, through liblilv as a host loads it:
// discovery and description of the bundle, session state, and the sound,
// which must equal `songtool render` of the same events and song folder
// sample for sample. MIDI reaches the plugin in run() calls whose sizes have
// nothing to do with the engine's block; the rendering calls are watched for
// allocations and locks.
#include "authoring/FileBytes.h"
#include "authoring/MidiFile.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace authoring;

namespace fs = std::filesystem;

// ---- Allocation and lock audit ---------------------------------------------
// While a thread has `auditing` set, every malloc, calloc, realloc and mutex
// lock it makes is counted, whoever calls them (the plugin's operator new
// ends in malloc too). Not under AddressSanitizer, which owns malloc.
#if !defined(__SANITIZE_ADDRESS__)
#define SONG_AUDIT_RUN 1
namespace {
thread_local bool auditing = false;
std::atomic<int> auditedCalls{0};
} // namespace
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
    if (auditing) ++auditedCalls;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (auditing) ++auditedCalls;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (auditing) ++auditedCalls;
    return __libc_realloc(p, n);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    using Lock = int (*)(pthread_mutex_t*);
    static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (auditing) ++auditedCalls;
    return real(m);
}
}
#endif

namespace {

constexpr const char* pluginUri = "http://songplayer.invalid/lv2/instrument";
constexpr const char* folderUri = "http://songplayer.invalid/lv2/instrument#songFolder";

// ---- Host features ---------------------------------------------------------

struct UridTable {
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris{""};

    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri) {
        auto* self = static_cast<UridTable*>(h);
        std::lock_guard<std::mutex> guard(self->lock);
        auto [it, fresh] = self->ids.emplace(uri, LV2_URID(self->uris.size()));
        if (fresh) self->uris.push_back(uri);
        return it->second;
    }
    static const char* unmap(LV2_URID_Unmap_Handle h, LV2_URID id) {
        auto* self = static_cast<UridTable*>(h);
        std::lock_guard<std::mutex> guard(self->lock);
        return id < self->uris.size() ? self->uris[id].c_str() : nullptr;
    }
};

// The host's log: messages arrive on the plugin's loader thread.
struct HostLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> entries; // type URI, text

    static int vprint(LV2_Log_Handle h, LV2_URID type, const char* format, va_list args);
    static int print(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        int n = vprint(h, type, format, args);
        va_end(args);
        return n;
    }
    UridTable* urids = nullptr;

    size_t count(const std::string& type, const std::string& part) {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (const auto& [t, text] : entries)
            if (t == type && text.find(part) != std::string::npos) ++n;
        return n;
    }
    // Waits (up to 20 s) until `count` entries of the type contain `part`.
    bool waitFor(const std::string& type, const std::string& part, size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_until(guard, deadline, [&] {
            size_t k = 0;
            for (const auto& [t, text] : entries)
                if (t == type && text.find(part) != std::string::npos) ++k;
            return k >= n;
        });
    }
};

int HostLog::vprint(LV2_Log_Handle h, LV2_URID type, const char* format, va_list args) {
    auto* self = static_cast<HostLog*>(h);
    char text[2048];
    int n = std::vsnprintf(text, sizeof text, format, args);
    std::string typeUri = UridTable::unmap(self->urids, type);
    std::fprintf(stderr, "[plugin log] %s", text);
    {
        std::lock_guard<std::mutex> guard(self->lock);
        self->entries.emplace_back(typeUri, text);
    }
    self->changed.notify_all();
    return n;
}

const std::string logError = LV2_LOG__Error;
const std::string logNote = LV2_LOG__Note;

// ---- Song folders and renders ----------------------------------------------

struct TimedMessage {
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

// The events of the comparison, in the order the song player delivers the
// messages of one tick: channel by channel, the program first, then
// controllers by number, the bend, the notes.
const std::vector<TimedMessage> songEvents = {
    {0, {0xB0, 1, 30}},    {0, {0xB0, 7, 100}},   {0, {0x90, 69, 100}},   {0, {0xC1, 1}},
    {0, {0x91, 45, 110}},  {0, {0xC2, 2}},        {0, {0x92, 57, 90}},    {0, {0x92, 60, 90}},
    {0, {0x92, 64, 90}},   {0, {0xCF, 8}},        {0, {0xBF, 4, 1}},      {0, {0x9F, 60, 100}},
    {26, {0x80, 69, 0}},   {30, {0xB0, 1, 90}},   {30, {0xE0, 0, 80}},    {30, {0x90, 72, 120}},
    {52, {0x8F, 60, 0}},   {52, {0x9F, 62, 100}}, {60, {0x81, 45, 0}},    {60, {0x91, 48, 100}},
    {105, {0x80, 72, 0}},  {140, {0x81, 48, 0}},  {140, {0x82, 57, 0}},   {140, {0x82, 60, 0}},
    {140, {0x82, 64, 0}},  {140, {0x8F, 62, 0}},  {150, {0x90, 76, 127}}, {200, {0x80, 76, 0}},
    {230, {0x92, 60, 80}}, {231, {0x92, 67, 80}}, {300, {0x82, 60, 0}},   {301, {0x82, 67, 0}},
};

// What a keyboard may send that no song holds: a system reset, a program
// without a patch, a message cut short. The instrument must pass them over.
const std::vector<TimedMessage> strayEvents = {
    {10, {0xFF}}, {12, {0xC3, 100}}, {14, {0x91}}, {16, {0xF0, 0x7E, 0xF7}}, {18, {0x90, 200, 1}},
};

struct Timing {
    uint32_t rate;
    uint32_t microsPerBeat; // rate / 100 x microsPerBeat is a multiple of 105 x 10000
    uint32_t framesPerTick; // so every tick falls on a whole frame
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Removes the song folders a test program made once all its tests have run
// (the plugins read them while a test runs).
class SongFolders : public testing::Environment {
  public:
    static void made(const fs::path& dir) { folders().push_back(dir); }
    void TearDown() override {
        std::error_code ignored;
        for (const fs::path& dir : folders()) fs::remove_all(dir, ignored);
        folders().clear();
    }

  private:
    static std::vector<fs::path>& folders() {
        static std::vector<fs::path> list;
        return list;
    }
};

[[maybe_unused]] testing::Environment* const songFolders = testing::AddGlobalTestEnvironment(new SongFolders);

// A copy of tests/data/lv2_song with the events as its music.
fs::path makeSongFolder(const std::string& name, const Timing& timing,
                        const std::vector<TimedMessage>& events) {
    fs::path dir = fs::path(testing::TempDir()) / ("lv2_host_" + name);
    fs::remove_all(dir);
    SongFolders::made(dir);
    fs::copy(fs::path(SONG_TEST_DATA_DIR) / "lv2_song", dir, fs::copy_options::recursive);
    MidiFile midi;
    midi.division = 105;
    MidiTrack track;
    MidiEvent tempo;
    tempo.status = 0xFF;
    tempo.data1 = 0x51;
    tempo.payload = {uint8_t(timing.microsPerBeat >> 16), uint8_t(timing.microsPerBeat >> 8),
                     uint8_t(timing.microsPerBeat)};
    track.events.push_back(tempo);
    for (const TimedMessage& m : events) {
        MidiEvent e;
        e.tick = m.tick;
        e.status = m.bytes[0];
        e.data1 = m.bytes.size() > 1 ? m.bytes[1] : 0;
        e.data2 = m.bytes.size() > 2 ? m.bytes[2] : 0;
        track.events.push_back(e);
    }
    MidiEvent end;
    end.tick = events.back().tick;
    end.status = 0xFF;
    end.data1 = 0x2F;
    track.events.push_back(end);
    midi.tracks.push_back(track);
    writeFileBytes((dir / "music.mid").string(), serializeMidiFile(midi));
    return dir;
}

int runCommand(const std::string& command) {
    return std::system(command.c_str());
}

// songtool build, then songtool render in floats: interleaved stereo frames.
std::vector<float> renderWithSongtool(const fs::path& folder, uint32_t rate, double seconds) {
    const std::string tool = SONGTOOL_PATH;
    const fs::path image = folder / "render.img";
    const fs::path wav = folder / "render.wav";
    EXPECT_EQ(runCommand(tool + " build '" + folder.string() + "' -o '" + image.string() + "'"), 0);
    EXPECT_EQ(runCommand(tool + " render '" + image.string() + "' -o '" + wav.string() +
                         "' --format f32 -r " + std::to_string(rate) + " -d " + std::to_string(seconds)),
              0);
    // RIFF: find "fmt " (float, 2 channels, 32 bits) and "data".
    const std::string bytes = readFile(wav);
    std::vector<float> samples;
    size_t pos = 12;
    bool floatStereo = false;
    while (pos + 8 <= bytes.size()) {
        const std::string id = bytes.substr(pos, 4);
        uint32_t size;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        const char* body = bytes.data() + pos + 8;
        if (id == "fmt ") {
            uint16_t format, channels, bits;
            std::memcpy(&format, body, 2);
            std::memcpy(&channels, body + 2, 2);
            std::memcpy(&bits, body + 14, 2);
            if (format == 0xFFFE) std::memcpy(&format, body + 24, 2); // extensible: the sub-format
            floatStereo = format == 3 && channels == 2 && bits == 32;
        } else if (id == "data") {
            const size_t available = std::min<size_t>(size, bytes.size() - pos - 8);
            samples.resize(available / 4);
            std::memcpy(samples.data(), body, samples.size() * 4);
        }
        pos += 8 + size + (size & 1);
    }
    EXPECT_TRUE(floatStereo) << wav << " is not 32-bit float stereo";
    return samples;
}

// ---- The host ----------------------------------------------------------------

struct Host {
    UridTable urids;
    HostLog log;
    LV2_URID_Map map{&urids, UridTable::map};
    LV2_URID_Unmap unmap{&urids, UridTable::unmap};
    LV2_Log_Log logFeature{&log, HostLog::print, HostLog::vprint};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    LV2_Feature logFeatureEntry{LV2_LOG__log, &logFeature};
    const LV2_Feature* features[4] = {&mapFeature, &unmapFeature, &logFeatureEntry, nullptr};
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;

    Host() {
        log.urids = &urids;
        // Discovery as a host does it: the bundle folder on LV2_PATH.
        // The system's folders stay on the path: they hold the LV2
        // core bundles (lv2core and friends), which name the plugin classes.
        const std::string path =
            fs::path(SONG_LV2_BUNDLE).parent_path().string() + ":/usr/local/lib/lv2:/usr/lib/lv2";
        setenv("LV2_PATH", path.c_str(), 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, pluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    ~Host() { lilv_world_free(world); }
    LV2_URID id(const char* uri) { return map.map(map.handle, uri); }
};

// One plugin instance with its port buffers; feeds events at absolute frames.
struct Instance {
    Host& host;
    LilvInstance* instance = nullptr;
    std::vector<uint8_t> controlBuffer = std::vector<uint8_t>(65536);
    std::vector<uint8_t> notifyBuffer = std::vector<uint8_t>(65536);
    std::vector<float> left, right;
    std::vector<float> outLeft, outRight; // everything rendered so far
    uint64_t frame = 0;
    int auditedRuns = 0;

    Instance(Host& h, double rate) : host(h) {
        instance = lilv_plugin_instantiate(host.plugin, rate, host.features);
    }
    ~Instance() {
        if (instance) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    // A run of `frames` frames with the events whose absolute frame falls in it.
    // `object` (if any) goes first, at offset 0.
    void run(uint32_t frames, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& midi,
             size_t& next, const std::vector<uint8_t>* object = nullptr) {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &host.map);
        lv2_atom_forge_set_buffer(&forge, controlBuffer.data(), controlBuffer.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        if (object) {
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_write(&forge, object->data(), uint32_t(object->size()));
        }
        const LV2_URID midiEvent = host.id(LV2_MIDI__MidiEvent);
        while (next < midi.size() && midi[next].first < frame + frames) {
            lv2_atom_forge_frame_time(&forge, int64_t(midi[next].first - frame));
            lv2_atom_forge_atom(&forge, uint32_t(midi[next].second.size()), midiEvent);
            lv2_atom_forge_write(&forge, midi[next].second.data(), uint32_t(midi[next].second.size()));
            ++next;
        }
        lv2_atom_forge_pop(&forge, &sequence);

        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notifyBuffer.data());
        notify->atom.type = host.id(LV2_ATOM__Chunk);
        notify->atom.size = uint32_t(notifyBuffer.size() - sizeof(LV2_Atom));
        left.assign(frames, -7.0f); // whatever the plugin leaves alone shows
        right.assign(frames, -7.0f);
        lilv_instance_connect_port(instance, 0, controlBuffer.data());
        lilv_instance_connect_port(instance, 1, notifyBuffer.data());
        lilv_instance_connect_port(instance, 2, left.data());
        lilv_instance_connect_port(instance, 3, right.data());
#ifdef SONG_AUDIT_RUN
        auditing = true;
#endif
        lilv_instance_run(instance, frames);
#ifdef SONG_AUDIT_RUN
        auditing = false;
#endif
        ++auditedRuns;
        outLeft.insert(outLeft.end(), left.begin(), left.end());
        outRight.insert(outRight.end(), right.begin(), right.end());
        frame += frames;
    }

    // Runs up to absolute frame `end` in blocks that cycle through odd sizes.
    void runUntil(uint64_t end, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& midi,
                  size_t& next) {
        static const uint32_t sizes[] = {1, 5, 64, 127, 128, 129, 300, 1000, 4096, 33, 2048, 250};
        static size_t which = 0;
        while (frame < end) {
            uint32_t n = sizes[which++ % std::size(sizes)];
            if (frame + n > end) n = uint32_t(end - frame);
            run(n, midi, next);
        }
    }

    // The folder restored as a host restores a session: a state in Turtle.
    bool restoreFolder(const fs::path& folder) {
        const std::string turtle = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                                   "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                   "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                   "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                   "<urn:test:session> a pset:Preset ; lv2:appliesTo <" +
                                   std::string(pluginUri) + "> ;\n  state:state [ <" + folderUri + "> \"" +
                                   folder.string() + "\"^^atom:Path ] .\n";
        LilvState* state = lilv_state_new_from_string(host.world, &host.map, turtle.c_str());
        if (!state) return false;
        lilv_state_restore(state, instance, nullptr, nullptr, 0, host.features);
        lilv_state_free(state);
        return true;
    }

    // The state as the host would save it, in Turtle.
    std::string savedState() {
        LilvState* state = lilv_state_new_from_instance(host.plugin, instance, &host.map, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, 0, host.features);
        if (!state) return "";
        char* text =
            lilv_state_to_string(host.world, &host.map, &host.unmap, state, "urn:test:state", nullptr);
        std::string result = text ? text : "";
        lilv_free(text);
        lilv_state_free(state);
        return result;
    }
};

std::vector<std::pair<uint64_t, std::vector<uint8_t>>> atFrames(const std::vector<TimedMessage>& events,
                                                                uint32_t framesPerTick, uint64_t offset = 0) {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> out;
    for (const TimedMessage& m : events) out.emplace_back(offset + uint64_t(m.tick) * framesPerTick, m.bytes);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Compares plugin output from `from` on with the render's frames from 0.
void expectSameAsRender(const Instance& plugin, uint64_t from, const std::vector<float>& render) {
    const uint64_t frames = render.size() / 2;
    ASSERT_GE(plugin.outLeft.size(), from + frames);
    uint64_t differing = 0, first = 0;
    for (uint64_t i = 0; i < frames; ++i) {
        if (plugin.outLeft[from + i] != render[2 * i] || plugin.outRight[from + i] != render[2 * i + 1]) {
            if (differing++ == 0) first = i;
        }
    }
    EXPECT_EQ(differing, 0u) << "first difference at render frame " << first << ": plugin "
                             << plugin.outLeft[from + first] << "/" << plugin.outRight[from + first]
                             << ", render " << render[2 * first] << "/" << render[2 * first + 1];
}

float peak(const std::vector<float>& samples, size_t from, size_t to) {
    float p = 0.0f;
    for (size_t i = from; i < to && i < samples.size(); ++i) p = std::max(p, std::fabs(samples[i]));
    return p;
}

// ---- Tests -----------------------------------------------------------------

TEST(Lv2Host, DiscoversAndDescribesTheBundle) {
    Host host;
    ASSERT_NE(host.plugin, nullptr) << "no plugin " << pluginUri << " under " << SONG_LV2_BUNDLE;
    LilvNode* name = lilv_plugin_get_name(host.plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "songplayer");
    lilv_node_free(name);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(host.plugin))),
                 LV2_CORE__InstrumentPlugin);

    LilvNode* input = lilv_new_uri(host.world, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri(host.world, LV2_CORE__OutputPort);
    LilvNode* audio = lilv_new_uri(host.world, LV2_CORE__AudioPort);
    LilvNode* atom = lilv_new_uri(host.world, LV2_ATOM__AtomPort);
    LilvNode* midi = lilv_new_uri(host.world, LV2_MIDI__MidiEvent);
    LilvNode* patchMessage = lilv_new_uri(host.world, LV2_PATCH__Message);
    EXPECT_EQ(lilv_plugin_get_num_ports(host.plugin), 4u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(host.plugin, input, atom, nullptr), 1u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(host.plugin, output, atom, nullptr), 1u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(host.plugin, output, audio, nullptr), 2u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(host.plugin, input, audio, nullptr), 0u);
    const LilvPort* control = lilv_plugin_get_port_by_index(host.plugin, 0);
    EXPECT_TRUE(lilv_port_is_a(host.plugin, control, input));
    EXPECT_TRUE(lilv_port_supports_event(host.plugin, control, midi));
    EXPECT_TRUE(lilv_port_supports_event(host.plugin, control, patchMessage));
    for (uint32_t port : {2u, 3u}) {
        EXPECT_TRUE(lilv_port_is_a(host.plugin, lilv_plugin_get_port_by_index(host.plugin, port), audio));
    }

    // The song folder is a writable path parameter that hosts show.
    LilvNode* writable = lilv_new_uri(host.world, LV2_PATCH__writable);
    LilvNode* folder = lilv_new_uri(host.world, folderUri);
    LilvNode* range = lilv_new_uri(host.world, "http://www.w3.org/2000/01/rdf-schema#range");
    LilvNodes* parameters = lilv_plugin_get_value(host.plugin, writable);
    EXPECT_TRUE(parameters && lilv_nodes_contains(parameters, folder));
    LilvNode* folderRange = lilv_world_get(host.world, folder, range, nullptr);
    EXPECT_STREQ(folderRange ? lilv_node_as_uri(folderRange) : "", LV2_ATOM__Path);

    // Only URID mapping is required; the state interface is there.
    LilvNodes* required = lilv_plugin_get_required_features(host.plugin);
    EXPECT_EQ(lilv_nodes_size(required), 1u);
    LilvNode* stateInterface = lilv_new_uri(host.world, LV2_STATE__interface);
    EXPECT_TRUE(lilv_plugin_has_extension_data(host.plugin, stateInterface));

    for (LilvNode* n : {input, output, audio, atom, midi, patchMessage, writable, folder, range, folderRange,
                        stateInterface})
        lilv_node_free(n);
    lilv_nodes_free(parameters);
    lilv_nodes_free(required);
}

class Lv2HostRates : public testing::TestWithParam<Timing> {};

// The heart of it: the same events and folder, rendered by songtool and played
// through the plugin in ragged run() calls, give the same samples; the stray
// messages a keyboard may send change nothing.
TEST_P(Lv2HostRates, PlaysExactlyAsSongtoolRenders) {
    const Timing timing = GetParam();
    const double seconds = 3.0;
    const fs::path folder = makeSongFolder("render" + std::to_string(timing.rate), timing, songEvents);
    const std::vector<float> expected = renderWithSongtool(folder, timing.rate, seconds);
    ASSERT_EQ(expected.size(), size_t(2 * seconds * timing.rate));
    ASSERT_GT(peak(expected, 0, expected.size()), 0.05f) << "the render should not be silent";

    Host host;
    ASSERT_NE(host.plugin, nullptr);
    Instance plugin(host, timing.rate);
    ASSERT_NE(plugin.instance, nullptr);
    ASSERT_TRUE(plugin.restoreFolder(folder));
    EXPECT_EQ(host.log.count(logNote, "loaded " + folder.string()), 1u);
    lilv_instance_activate(plugin.instance);

    std::vector<TimedMessage> fed = songEvents;
    fed.insert(fed.end(), strayEvents.begin(), strayEvents.end());
    auto midi = atFrames(fed, timing.framesPerTick);
    size_t next = 0;
#ifdef SONG_AUDIT_RUN
    auditedCalls = 0;
#endif
    plugin.runUntil(expected.size() / 2, midi, next);
    EXPECT_EQ(next, midi.size());
    expectSameAsRender(plugin, 0, expected);
#ifdef SONG_AUDIT_RUN
    EXPECT_EQ(auditedCalls.load(), 0) << "allocations or locks in " << plugin.auditedRuns << " run() calls";
#endif
    // The program without a patch is reported (from the loader thread).
    EXPECT_TRUE(host.log.waitFor(LV2_LOG__Warning, "program 100", 1));
}

// Two instances at different rates in one process, run in turn, each play
// exactly what songtool renders at its own rate: no engine state is shared.
TEST(Lv2Host, InstancesAtTwoRatesPlayTogether) {
    const Timing timings[2] = {{44100, 500000, 210}, {48000, 525000, 240}};
    const double seconds = 2.0;
    Host host;
    ASSERT_NE(host.plugin, nullptr);
    std::vector<float> expected[2];
    std::unique_ptr<Instance> plugins[2];
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> midi[2];
    size_t next[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const fs::path folder =
            makeSongFolder("together" + std::to_string(timings[k].rate), timings[k], songEvents);
        expected[k] = renderWithSongtool(folder, timings[k].rate, seconds);
        plugins[k] = std::make_unique<Instance>(host, timings[k].rate);
        ASSERT_NE(plugins[k]->instance, nullptr);
        ASSERT_TRUE(plugins[k]->restoreFolder(folder));
        lilv_instance_activate(plugins[k]->instance);
        midi[k] = atFrames(songEvents, timings[k].framesPerTick);
    }
    EXPECT_EQ(host.log.count(logError, "Hz"), 0u);
    for (int step = 1; step <= 8; ++step)
        for (int k = 0; k < 2; ++k) plugins[k]->runUntil(expected[k].size() / 2 * step / 8, midi[k], next[k]);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(timings[k].rate);
        expectSameAsRender(*plugins[k], 0, expected[k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Lv2HostRates,
                         testing::Values(Timing{44100, 500000, 210}, Timing{48000, 525000, 240}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// The folder chosen through a patch:Set message (as a host's file property
// sends it) loads off the audio thread; the instrument answers with the path
// on its notify port. Then a patch edit reloads: the next notes use the new
// patch; a broken file is reported and the patches stay as they were. The
// whole run equals songtool's render of the edited folder from the moment
// the first song arrived.
TEST(Lv2Host, FollowsEditsOfTheSongFolder) {
    const Timing timing{44100, 500000, 210};
    const double seconds = 3.0;
    // Notes after the edit (the lead, and channel 16 singing text 1), and
    // again after the broken save.
    const std::vector<TimedMessage> events = {
        {100, {0x90, 72, 110}}, {100, {0xCF, 8}},     {100, {0xBF, 4, 1}},    {100, {0x9F, 60, 100}},
        {140, {0x80, 72, 0}},   {180, {0x8F, 60, 0}}, {300, {0x90, 76, 120}}, {340, {0x80, 76, 0}},
    };
    const uint32_t editTick = 60, breakTick = 200; // both between notes
    const fs::path folder = makeSongFolder("watch", timing, events);
    const fs::path lead = folder / "patches" / "00-lead.toml";
    const std::string original = readFile(lead);
    ASSERT_NE(original.find("cutoff = 84"), std::string::npos);
    std::string edited = original;
    edited.replace(edited.find("cutoff = 84"), 11, "cutoff = 40");
    const std::string manifest = readFile(folder / "song.toml");
    std::string editedManifest = manifest;
    ASSERT_NE(manifest.find("hel!low!wer!ld_"), std::string::npos);
    editedManifest.replace(editedManifest.find("hel!low!wer!ld_"), 15, "wer!ld!hel!low_");

    // Expected: the edited folder from the start (the edit touches a voice
    // parameter and a text, so the silence before it is the same).
    const fs::path reference = makeSongFolder("watch_reference", timing, events);
    writeFile(reference / "patches" / "00-lead.toml", edited);
    writeFile(reference / "song.toml", editedManifest);
    const std::vector<float> expected = renderWithSongtool(reference, timing.rate, seconds);
    const std::vector<float> unedited = renderWithSongtool(folder, timing.rate, seconds);
    ASSERT_NE(expected, unedited) << "the edit must change the sound";

    Host host;
    ASSERT_NE(host.plugin, nullptr);
    Instance plugin(host, timing.rate);
    ASSERT_NE(plugin.instance, nullptr);
    lilv_instance_activate(plugin.instance);

    // patch:Set { property: songFolder, value: "<folder>/song.toml" }: a file
    // inside stands for its folder.
    std::vector<uint8_t> set(4096);
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &host.map);
        lv2_atom_forge_set_buffer(&forge, set.data(), set.size());
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, host.id(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, host.id(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, host.id(folderUri));
        lv2_atom_forge_key(&forge, host.id(LV2_PATCH__value));
        const std::string path = (folder / "song.toml").string();
        lv2_atom_forge_path(&forge, path.c_str(), uint32_t(path.size()));
        lv2_atom_forge_pop(&forge, &frame);
        set.resize(lv2_atom_total_size(reinterpret_cast<LV2_Atom*>(set.data())));
    }
    const uint32_t start = 4 * timing.framesPerTick; // the first song arrives after this run
    auto midi = atFrames(events, timing.framesPerTick, start);
    size_t next = 0;
    plugin.run(start, midi, next, &set);

    // The answer on the notify port: patch:Set with the path as sent.
    bool answered = false;
    const auto* notify = reinterpret_cast<const LV2_Atom_Sequence*>(plugin.notifyBuffer.data());
    LV2_ATOM_SEQUENCE_FOREACH(notify, event) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype != host.id(LV2_PATCH__Set)) continue;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(object, host.id(LV2_PATCH__value), &value, 0);
        answered = value && value->type == host.id(LV2_ATOM__Path) &&
                   std::string(static_cast<const char*>(LV2_ATOM_BODY_CONST(value))) ==
                       (folder / "song.toml").string();
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(peak(plugin.outLeft, 0, start), 0.0f); // nothing to play yet
    ASSERT_TRUE(host.log.waitFor(logNote, "loaded " + folder.string(), 1));

    plugin.runUntil(start + uint64_t(editTick) * timing.framesPerTick, midi, next);
    writeFile(lead, edited);
    writeFile(folder / "song.toml", editedManifest);
    ASSERT_TRUE(host.log.waitFor(logNote, "loaded " + folder.string(), 2));
    // The two writes may land in one reload or in two (the same song twice);
    // a few of the loader's polls later it has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const size_t loads = host.log.count(logNote, "loaded");

    plugin.runUntil(start + uint64_t(breakTick) * timing.framesPerTick, midi, next);
    writeFile(lead, edited + "\nosc1 = { mode = \n");
    ASSERT_TRUE(host.log.waitFor(logError, "00-lead.toml", 1));
    EXPECT_EQ(host.log.count(logNote, "loaded"), loads);

    plugin.runUntil(start + expected.size() / 2, midi, next);
    expectSameAsRender(plugin, start, expected);

    // The session keeps the folder: the saved state names it.
    const std::string saved = plugin.savedState();
    EXPECT_NE(saved.find(folderUri), std::string::npos) << saved;
    EXPECT_NE(saved.find(folder.string()), std::string::npos) << saved;
}

// Rates the engine does not play: a clear message in the log and silence,
// never a crash.
TEST(Lv2Host, RefusesRatesItCannotPlay) {
    const Timing timing{44100, 500000, 210};
    const fs::path folder = makeSongFolder("rates", timing, songEvents);
    Host host;
    ASSERT_NE(host.plugin, nullptr);
    Instance first(host, 44100);
    ASSERT_NE(first.instance, nullptr);
    for (double rate : {4000.0, 192000.0, 44100.5}) {
        SCOPED_TRACE(rate);
        const size_t errors = host.log.count(logError, "Hz");
        Instance plugin(host, rate);
        ASSERT_NE(plugin.instance, nullptr);
        EXPECT_EQ(host.log.count(logError, "Hz"), errors + 1);
        ASSERT_TRUE(plugin.restoreFolder(folder));
        lilv_instance_activate(plugin.instance);
        auto midi = atFrames(songEvents, 100);
        size_t next = 0;
        plugin.runUntil(30000, midi, next);
        EXPECT_EQ(peak(plugin.outLeft, 0, 30000), 0.0f);
        EXPECT_EQ(peak(plugin.outRight, 0, 30000), 0.0f);
    }
}

} // namespace
