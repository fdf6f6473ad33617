// The engine as an LV2 instrument: MIDI in on all 16 channels, stereo out,
// rendered exactly as the player renders a song, with the patches, global
// parameters and speech texts of a song folder.
//
// Threads. run() is the audio thread: it renders, feeds MIDI to the engine
// and, at the start of a cycle, takes a newly loaded song. It allocates
// nothing, takes no lock and does no I/O. Each instance has a loader thread
// that compiles the song folder (when the host sets the folder property, and
// whenever a file in the folder changes) and writes to the host's log. The
// two meet in three single-slot mailboxes:
//   request  - audio -> loader: a folder chosen through a patch:Set message;
//   pending  - loader -> audio: a song ready to play;
//   retired  - audio -> loader: the song it replaced, to be freed.
// A song is taken only while the retired slot is empty, so the audio thread
// never has to free anything.
#include "authoring/SongFolderWatch.h"
#include "dsp/FpModeGuard.h"
#include "lv2/LoadedSong.h"
#include "synth/Synth.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>

using namespace dsp;
using namespace synth;
using namespace authoring;
using namespace lv2;

#define SONG_LV2_URI "http://songplayer.invalid/lv2/instrument"
#define SONG_LV2__songFolder SONG_LV2_URI "#songFolder"

namespace {

constexpr int32_t lowestRate = 8000;
constexpr int32_t highestRate = 96000;
constexpr size_t maxPathBytes = 4096; // with the terminating zero
constexpr auto pollInterval = std::chrono::milliseconds(100);

enum Port : uint32_t { ControlPort = 0, NotifyPort = 1, LeftPort = 2, RightPort = 3 };

struct Uris {
    LV2_URID atomPath, atomString, atomUrid, atomObject, atomBlank, atomResource, atomSequence;
    LV2_URID midiEvent, patchSet, patchGet, patchProperty, patchValue, songFolder;

    void map(LV2_URID_Map* m) {
        auto id = [m](const char* uri) { return m->map(m->handle, uri); };
        atomPath = id(LV2_ATOM__Path);
        atomString = id(LV2_ATOM__String);
        atomUrid = id(LV2_ATOM__URID);
        atomObject = id(LV2_ATOM__Object);
        atomBlank = id(LV2_ATOM__Blank);
        atomResource = id(LV2_ATOM__Resource);
        atomSequence = id(LV2_ATOM__Sequence);
        midiEvent = id(LV2_MIDI__MidiEvent);
        patchSet = id(LV2_PATCH__Set);
        patchGet = id(LV2_PATCH__Get);
        patchProperty = id(LV2_PATCH__property);
        patchValue = id(LV2_PATCH__value);
        songFolder = id(SONG_LV2__songFolder);
    }
};

// A folder as the instrument follows it: a path to a file inside stands for
// its folder, so that hosts whose file choosers pick files can point at
// song.toml.
std::string folderOf(const std::string& path) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_regular_file(path, ec))
        return std::filesystem::path(path).parent_path().string();
    return path;
}

// Data bytes of a channel message; the engine's own table.
int32_t dataBytesOf(uint8_t status) {
    switch (status >> 4) {
    case 0xC:
    case 0xD:
        return 1;
    default:
        return 2;
    }
}

struct Instrument {
    // Host side.
    LV2_URID_Map* map = nullptr;
    LV2_Log_Logger logger{};
    Uris uris{};
    LV2_Atom_Forge forge{};
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* out[2] = {nullptr, nullptr};
    int32_t rate = 0;
    bool rateSupported = false;

    // The engine: only the audio thread touches it once run() has started.
    uint8_t* area = nullptr;
    SynthInstance* synth() { return reinterpret_cast<SynthInstance*>(area); }
    LoadedSong* current = nullptr;
    bool activated = false;

    // Mailboxes.
    std::atomic<lv2::LoadedSong*> pending{nullptr};
    std::atomic<lv2::LoadedSong*> retired{nullptr};
    char requestPath[maxPathBytes] = {};
    std::atomic<bool> requestFull{false};
    std::atomic<uint32_t> refusedProgram{0}; // 0x10000 | channel << 8 | program

    // Audio thread only: a request waiting for the mailbox, and the folder
    // shown to the host.
    char deferredPath[maxPathBytes] = {};
    bool deferred = false;
    char shownFolder[maxPathBytes] = {};
    bool announceFolder = false;

    // Loader thread (and state save/restore), under loaderLock.
    std::mutex loaderLock;
    std::condition_variable wake;
    bool stopping = false;
    std::string folder;
    FolderStamp stamp;
    bool loadDue = false;
    std::unique_ptr<lv2::LoadedSong> waiting;
    std::thread loader;

    ~Instrument();

    // ---- Loader side ------------------------------------------------------

    void loaderMain() {
        std::unique_lock<std::mutex> lock(loaderLock);
        while (!stopping) {
            wake.wait_for(lock, pollInterval);
            if (stopping) break;
            delete retired.exchange(nullptr, std::memory_order_acquire);
            if (requestFull.load(std::memory_order_acquire)) {
                folder = folderOf(std::string(requestPath, strnlen(requestPath, maxPathBytes - 1)));
                requestFull.store(false, std::memory_order_release);
                loadDue = true;
            }
            const uint32_t refused = refusedProgram.exchange(0, std::memory_order_relaxed);
            if (refused)
                lv2_log_warning(&logger,
                                "songplayer: channel %u selects program %u, which no patch of %s answers "
                                "to; the channel keeps its patch\n",
                                ((refused >> 8) & 0xF) + 1, refused & 0x7F, folder.c_str());
            if (!folder.empty()) {
                authoring::FolderStamp now = authoring::stampFolder(folder);
                if (now != stamp) loadDue = true;
                if (loadDue) {
                    stamp = std::move(now);
                    loadDue = false;
                    loadLocked();
                }
            }
            publishLocked();
        }
    }

    // Compiles the folder; a failure keeps what plays now.
    void loadLocked() {
        std::string error;
        std::vector<std::string> warnings;
        std::unique_ptr<lv2::LoadedSong> song;
        try {
            song = lv2::loadSongFolder(folder, error, warnings);
        } catch (const std::exception& e) { // out of memory
            error = folder + ": " + e.what();
        }
        for (const std::string& w : warnings) lv2_log_warning(&logger, "songplayer: %s\n", w.c_str());
        if (!song) {
            lv2_log_error(&logger, "songplayer: %s; the previous patches stay\n", error.c_str());
            return;
        }
        waiting = std::move(song);
        publishLocked(); // before the note: a host that reads it finds the song on its way
        lv2_log_note(&logger, "songplayer: loaded %s\n", folder.c_str());
    }

    void publishLocked() {
        if (!waiting || pending.load(std::memory_order_acquire) != nullptr) return;
        pending.store(waiting.release(), std::memory_order_release);
    }

    // ---- Audio side -------------------------------------------------------

    // Takes a newly loaded song at the start of a cycle, which is a block
    // boundary of the host: the first one initialises the engine; later ones
    // swap the patch bank under the sounding voices and change the globals
    // and texts only when they differ, so the reverb and delay tails ring on
    // and the speech keeps its place.
    void takePending() {
        if (retired.load(std::memory_order_acquire) != nullptr)
            return; // the loader has not freed the last one
        lv2::LoadedSong* song = pending.exchange(nullptr, std::memory_order_acquire);
        if (!song) return;
        dsp::FpModeGuard guard;
        if (!rateSupported) {
            // The engine is never started at a rate it cannot play.
        } else if (!current) {
            startEngine(*song);
        } else {
            synth::synthSetPatchBank(synth(), song->index.patchBank);
            int32_t programs[16];
            synth::synthGetPrograms(synth(), programs);
            for (int32_t c = 0; c < 16; ++c) {
                if (song->playable[size_t(programs[c] & 0x7F)]) continue;
                const uint8_t back[] = {uint8_t(0xC0 | c), 0, 0xFD}; // program 0 is always there
                synth::synthProcessEvents(synth(), back);
            }
            if (song->globals != current->globals) synth::synthSetGlobals(synth(), song->globals.data());
            if (song->texts->sameAs(*current->texts))
                song->texts.swap(current->texts); // the speech synthesizer points into the old copy
            else
                synth::synthSetSpeechTexts(synth(), song->texts->table.texts);
        }
        retired.store(current, std::memory_order_release);
        current = song;
    }

    void startEngine(const LoadedSong& song) {
        synth::synthInit(synth(), song.index.patchBank, rate);
        synth::synthSetGlobals(synth(), song.globals.data());
        synth::synthSetSpeechTexts(synth(), song.texts->table.texts);
    }

    void flushRequest() {
        if (!deferred || requestFull.load(std::memory_order_acquire)) return;
        std::memcpy(requestPath, deferredPath, maxPathBytes);
        requestFull.store(true, std::memory_order_release);
        deferred = false;
    }

    void renderTo(uint32_t& done, uint32_t end) {
        if (end <= done) return;
        if (current && rateSupported) {
            synth::synthRender(synth(), out[0] + done, int32_t(end - done), out[1] + done, 0);
        } else {
            std::memset(out[0] + done, 0, sizeof(float) * (end - done));
            std::memset(out[1] + done, 0, sizeof(float) * (end - done));
        }
        done = end;
    }

    // Channel messages only, whole and with data bytes; system messages
    // (among them 0xFF, which would reset the engine) are dropped, and so is a
    // program change to a program the bank lacks.
    void playMidi(const uint8_t* bytes, uint32_t size) {
        if (!current || !rateSupported || size == 0) return;
        const uint8_t status = bytes[0];
        if (status < 0x80 || status >= 0xF0) return;
        const uint32_t count = uint32_t(dataBytesOf(status));
        if (size < 1 + count) return;
        uint8_t stream[4] = {status, 0, 0, 0xFD};
        for (uint32_t i = 0; i < count; ++i) {
            if (bytes[1 + i] >= 0x80) return;
            stream[1 + i] = bytes[1 + i];
        }
        stream[1 + count] = 0xFD;
        if ((status >> 4) == 0xC && !current->playable[stream[1]]) {
            refusedProgram.store(0x10000u | uint32_t(status & 0xF) << 8 | stream[1],
                                 std::memory_order_relaxed);
            return;
        }
        synth::synthProcessEvents(synth(), stream);
    }

    void handleObject(const LV2_Atom_Object* object) {
        if (object->body.otype == uris.patchGet) {
            announceFolder = true;
            return;
        }
        if (object->body.otype != uris.patchSet) return;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(object, uris.patchProperty, &property, uris.patchValue, &value, 0);
        if (!property || property->type != uris.atomUrid ||
            reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris.songFolder)
            return;
        if (!value || (value->type != uris.atomPath && value->type != uris.atomString)) return;
        const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        const size_t length = strnlen(text, value->size);
        if (length == 0 || length >= maxPathBytes) return;
        std::memcpy(deferredPath, text, length);
        deferredPath[length] = 0;
        deferred = true;
        std::memcpy(shownFolder, deferredPath, length + 1);
        announceFolder = true;
        flushRequest();
    }

    // Tells the host the folder now chosen (a patch:Set on the notify port).
    void writeFolder(int64_t frame) {
        if (!notify) return;
        const uint32_t length = uint32_t(strnlen(shownFolder, maxPathBytes - 1));
        LV2_Atom_Forge_Frame objectFrame;
        if (!lv2_atom_forge_frame_time(&forge, frame)) return;
        if (!lv2_atom_forge_object(&forge, &objectFrame, 0, uris.patchSet)) return;
        lv2_atom_forge_key(&forge, uris.patchProperty);
        lv2_atom_forge_urid(&forge, uris.songFolder);
        lv2_atom_forge_key(&forge, uris.patchValue);
        lv2_atom_forge_path(&forge, shownFolder, length);
        lv2_atom_forge_pop(&forge, &objectFrame);
    }

    void run(uint32_t frames) {
        takePending();
        flushRequest();

        LV2_Atom_Forge_Frame sequenceFrame;
        if (notify) {
            const uint32_t capacity = notify->atom.size;
            lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(notify), capacity);
            lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
        }

        uint32_t done = 0;
        if (control) {
            LV2_ATOM_SEQUENCE_FOREACH(control, event) {
                int64_t at = event->time.frames;
                if (at < int64_t(done)) at = done;
                if (at > int64_t(frames)) at = frames;
                renderTo(done, uint32_t(at));
                if (event->body.type == uris.midiEvent) {
                    playMidi(static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)),
                             event->body.size);
                } else if (event->body.type == uris.atomObject || event->body.type == uris.atomBlank ||
                           event->body.type == uris.atomResource) {
                    handleObject(reinterpret_cast<const LV2_Atom_Object*>(&event->body));
                }
            }
        }
        renderTo(done, frames);

        if (notify) {
            if (announceFolder && shownFolder[0]) writeFolder(frames ? frames - 1 : 0);
            announceFolder = false;
            lv2_atom_forge_pop(&forge, &sequenceFrame);
        }
    }

    // ---- State ------------------------------------------------------------

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle,
                          const LV2_Feature* const* features) {
        std::string chosen;
        {
            std::lock_guard<std::mutex> lock(loaderLock);
            chosen = folder;
        }
        if (chosen.empty()) return LV2_STATE_SUCCESS;
        auto* mapPath = static_cast<LV2_State_Map_Path*>(lv2_features_data(features, LV2_STATE__mapPath));
        auto* freePath = static_cast<LV2_State_Free_Path*>(lv2_features_data(features, LV2_STATE__freePath));
        char* abstract = mapPath ? mapPath->abstract_path(mapPath->handle, chosen.c_str()) : nullptr;
        const char* stored = abstract ? abstract : chosen.c_str();
        const LV2_State_Status status = store(handle, uris.songFolder, stored, std::strlen(stored) + 1,
                                              uris.atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (abstract) {
            if (freePath)
                freePath->free_path(freePath->handle, abstract);
            else
                std::free(abstract);
        }
        return status;
    }

    // Restore runs while run() does not: the song is loaded here and now, and
    // the next cycle starts with it.
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features) {
        size_t size = 0;
        uint32_t type = 0;
        uint32_t valueFlags = 0;
        const void* value = retrieve(handle, uris.songFolder, &size, &type, &valueFlags);
        if (!value) return LV2_STATE_SUCCESS;
        if (type != uris.atomPath) return LV2_STATE_ERR_BAD_TYPE;
        std::string stored(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
        auto* mapPath = static_cast<LV2_State_Map_Path*>(lv2_features_data(features, LV2_STATE__mapPath));
        auto* freePath = static_cast<LV2_State_Free_Path*>(lv2_features_data(features, LV2_STATE__freePath));
        if (mapPath) {
            if (char* absolute = mapPath->absolute_path(mapPath->handle, stored.c_str())) {
                stored = absolute;
                if (freePath)
                    freePath->free_path(freePath->handle, absolute);
                else
                    std::free(absolute);
            }
        }
        if (stored.size() >= maxPathBytes) return LV2_STATE_ERR_UNKNOWN;

        std::lock_guard<std::mutex> lock(loaderLock);
        folder = folderOf(stored);
        requestFull.store(false, std::memory_order_release);
        deferred = false;
        std::memcpy(shownFolder, stored.c_str(), stored.size() + 1);
        announceFolder = true;
        stamp = authoring::stampFolder(folder);
        loadDue = false;
        loadLocked();
        if (waiting) delete pending.exchange(nullptr, std::memory_order_acq_rel); // not yet taken: superseded
        publishLocked();
        return LV2_STATE_SUCCESS;
    }
};

Instrument::~Instrument() {
    {
        std::lock_guard<std::mutex> lock(loaderLock);
        stopping = true;
    }
    wake.notify_all();
    if (loader.joinable()) loader.join();
    delete pending.load();
    delete retired.load();
    delete current;
    ::operator delete(area, std::align_val_t(64));
}

// ---- LV2 entry points -----------------------------------------------------

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    LV2_Log_Log* log = nullptr;
    const char* missing =
        lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &map, true, nullptr);
    if (missing) {
        std::fprintf(stderr, "songplayer: the host lacks the feature %s\n", missing);
        return nullptr;
    }
    Instrument* self = nullptr;
    try {
        self = new Instrument;
        self->map = map;
        self->uris.map(map);
        lv2_log_logger_init(&self->logger, map, log);
        lv2_atom_forge_init(&self->forge, map);
        self->area = static_cast<uint8_t*>(::operator new(synth::synthInstanceSize(), std::align_val_t(64)));
        std::memset(self->area, 0, synth::synthInstanceSize());
    } catch (const std::exception&) {
        delete self;
        return nullptr;
    }

    const double whole = std::floor(sampleRate);
    const bool inRange = whole == sampleRate && sampleRate >= lowestRate && sampleRate <= highestRate;
    self->rate = inRange ? int32_t(sampleRate) : 0;
    if (!inRange) {
        lv2_log_error(&self->logger,
                      "songplayer: the host runs at %g Hz; the engine plays at whole rates from %d to %d Hz, "
                      "so the instrument stays silent\n",
                      sampleRate, lowestRate, highestRate);
    } else {
        self->rateSupported = true;
    }
    try {
        self->loader = std::thread([self] { self->loaderMain(); });
    } catch (const std::exception&) {
        lv2_log_error(&self->logger, "songplayer: cannot start the loader thread\n");
    }
    return self;
}

void connectPort(LV2_Handle instance, uint32_t port, void* data) {
    auto* self = static_cast<Instrument*>(instance);
    switch (port) {
    case ControlPort:
        self->control = static_cast<const LV2_Atom_Sequence*>(data);
        break;
    case NotifyPort:
        self->notify = static_cast<LV2_Atom_Sequence*>(data);
        break;
    case LeftPort:
        self->out[0] = static_cast<float*>(data);
        break;
    case RightPort:
        self->out[1] = static_cast<float*>(data);
        break;
    default:
        break;
    }
}

// A fresh start: the engine restarts with the song in place (the first
// cycle starts it when a song arrives later).
void activate(LV2_Handle instance) {
    auto* self = static_cast<Instrument*>(instance);
    if (self->current && self->rateSupported) {
        dsp::FpModeGuard guard;
        self->startEngine(*self->current);
    }
    self->announceFolder = self->shownFolder[0] != 0;
}

void run(LV2_Handle instance, uint32_t frames) {
    static_cast<Instrument*>(instance)->run(frames);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle instance) {
    delete static_cast<Instrument*>(instance);
}

LV2_State_Status saveState(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                           uint32_t, const LV2_Feature* const* features) {
    return static_cast<Instrument*>(instance)->save(store, handle, features);
}

LV2_State_Status restoreState(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle handle, uint32_t, const LV2_Feature* const* features) {
    return static_cast<Instrument*>(instance)->restore(retrieve, handle, features);
}

const void* extensionData(const char* uri) {
    static const LV2_State_Interface state = {saveState, restoreState};
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor descriptor = {SONG_LV2_URI, instantiate, connectPort, activate,
                                   run,          deactivate,  cleanup,     extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
