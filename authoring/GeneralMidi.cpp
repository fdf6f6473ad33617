#include "authoring/GeneralMidi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>

namespace authoring {

namespace {

// Patch bytes the wiring touches.
constexpr int panByte = 0;
constexpr int transposeByte = 1;
constexpr int volumeByte = 59;
constexpr int reverbByte = 64;
constexpr int chorusWetByte = 72;

constexpr int bendCoarseSteps = 16; // list 2: semitones per 64 steps
constexpr int bendFineSteps = 1;    // list 6: semitones per 64 steps

// Values of the file's controllers when nothing set them (General MIDI).
constexpr int defaultVolume = 100;
constexpr int defaultReverb = 40;

uint8_t clampByte(long v) {
    return uint8_t(std::clamp(v, 0L, 127L));
}

struct ChannelState {
    int volume = defaultVolume;
    int expression = 127;
    int pan = 64;
    int reverb = defaultReverb;
    int chorus = 0;
    int modWheel = 0;
    double bendSemitones = 0.0;
    int bendRaw = 8192;
    int rangeSemitones = 2;
    int rangeCents = 0;
    int rpnMsb = 127, rpnLsb = 127; // 127/127: none selected
    bool nrpn = false;
    bool pedal = false;
    std::array<int, 128> sounding{}; // note-ons not yet ended, per key
    std::array<int, 128> held{};     // note-offs held back by the pedal, per key

    double range() const { return rangeSemitones + rangeCents / 100.0; }
};

class Converter {
  public:
    Converter(SongData& song, Warnings& warnings) : song_(song), warnings_(warnings) {
        for (int c = 0; c < 16; ++c) sendAll(c, 0);
    }

    void message(const MidiEvent& e, uint32_t tick) {
        const int c = e.status & 0x0F;
        lastTick_ = std::max(lastTick_, tick);
        ChannelState& s = state_[size_t(c)];
        switch (e.status & 0xF0) {
        case 0x80:
            noteOff(c, e.data1, tick);
            break;
        case 0x90:
            if (e.data2 == 0)
                noteOff(c, e.data1, tick);
            else {
                song_.channels[size_t(c)].notes.push_back({tick, e.data1, e.data2});
                ++s.sounding[e.data1];
            }
            break;
        case 0xA0:
            warnings_.once("aftertouch", "polyphonic aftertouch dropped", 35);
            break;
        case 0xB0:
            controller(c, e.data1, e.data2, tick);
            break;
        case 0xC0:
            program(c, e.data1, tick);
            break;
        case 0xD0:
            warnings_.once("pressure", "channel pressure dropped", 30);
            break;
        case 0xE0:
            s.bendRaw = e.data1 | e.data2 << 7;
            s.bendSemitones = s.range() * (s.bendRaw - 8192) / 8192.0;
            if (std::fabs(s.bendSemitones) > 16.0)
                warnings_.once("bend-reach", "pitch bends beyond 16 semitones held at 16", 20);
            sendBend(c, tick);
            break;
        }
    }

    // Ends what the pedal still holds at the song's last tick.
    void finish() {
        for (int c = 0; c < 16; ++c) releaseHeld(c, lastTick_);
        if (!dropped_.empty()) {
            std::string list;
            size_t count = 0;
            for (const auto& [number, n] : dropped_) {
                list += (list.empty() ? "" : ", ") + std::to_string(number);
                count += n;
            }
            warnings_.once("controllers",
                           std::string(dropped_.size() == 1 ? "controller " : "controllers ") + list +
                               " dropped (" + std::to_string(count) + " messages)",
                           40);
        }
    }

  private:
    void set(int c, int list, uint8_t value, uint32_t tick) {
        std::vector<ValueRecord>& records = song_.channels[size_t(c)].controllers[size_t(list - 1)];
        if (!records.empty() && records.back().tick == tick) {
            records.back().value = value; // one record per tick: each extra one costs a sequencer step
            return;
        }
        if (!records.empty() && records.back().value == value) return;
        records.push_back({tick, value});
    }

    void sendBend(int c, uint32_t tick) {
        auto [coarse, fine] = bendValues(state_[size_t(c)].bendSemitones);
        set(c, ListBendCoarse, coarse, tick);
        set(c, ListBendFine, fine, tick);
    }

    void sendAll(int c, uint32_t tick) {
        const ChannelState& s = state_[size_t(c)];
        set(c, ListModWheel, uint8_t(s.modWheel), tick);
        sendBend(c, tick);
        set(c, ListPan, uint8_t(s.pan), tick);
        set(c, ListReverb, uint8_t(s.reverb), tick);
        set(c, ListChorus, uint8_t(s.chorus), tick);
        set(c, ListLoudness, loudnessValue(s.volume, s.expression), tick);
    }

    void program(int c, uint8_t value, uint32_t tick) {
        std::vector<ValueRecord>& programs = song_.channels[size_t(c)].programs;
        if (!programs.empty() && programs.back().tick == tick)
            programs.back().value = value;
        else
            programs.push_back({tick, value});
        // The engine zeroes lists 1 to 6 at a program change: send them again
        // on the same tick, as a value different from the last one sent.
        for (int list = 1; list <= 6; ++list) {
            std::vector<ValueRecord>& records = song_.channels[size_t(c)].controllers[size_t(list - 1)];
            if (!records.empty() && records.back().tick != tick)
                records.push_back({tick, records.back().value});
        }
        sendAll(c, tick);
    }

    void noteOff(int c, uint8_t key, uint32_t tick) {
        ChannelState& s = state_[size_t(c)];
        if (s.sounding[key] == 0) return; // nothing to end
        --s.sounding[key];
        if (s.pedal)
            ++s.held[key];
        else
            song_.channels[size_t(c)].notes.push_back({tick, key, 0});
    }

    void releaseHeld(int c, uint32_t tick) {
        ChannelState& s = state_[size_t(c)];
        for (int key = 0; key < 128; ++key)
            for (; s.held[size_t(key)] > 0; --s.held[size_t(key)])
                song_.channels[size_t(c)].notes.push_back({tick, uint8_t(key), 0});
    }

    void allNotesOff(int c, uint32_t tick) {
        ChannelState& s = state_[size_t(c)];
        for (int key = 0; key < 128; ++key)
            while (s.sounding[size_t(key)] > 0) noteOff(c, uint8_t(key), tick);
    }

    void controller(int c, uint8_t number, uint8_t value, uint32_t tick) {
        ChannelState& s = state_[size_t(c)];
        switch (number) {
        case 1:
            s.modWheel = value;
            set(c, ListModWheel, value, tick);
            return;
        case 7:
        case 11:
            (number == 7 ? s.volume : s.expression) = value;
            set(c, ListLoudness, loudnessValue(s.volume, s.expression), tick);
            return;
        case 10:
            s.pan = value;
            set(c, ListPan, value, tick);
            return;
        case 91:
            s.reverb = value;
            set(c, ListReverb, value, tick);
            return;
        case 93:
            s.chorus = value;
            set(c, ListChorus, value, tick);
            return;
        case 64:
            if (c == drumChannel) return; // drums end by themselves
            if (value >= 64) {
                s.pedal = true;
            } else if (s.pedal) {
                s.pedal = false;
                releaseHeld(c, tick);
            }
            return;
        case 101:
            s.rpnMsb = value;
            s.nrpn = false;
            return;
        case 100:
            s.rpnLsb = value;
            s.nrpn = false;
            return;
        case 99:
        case 98:
            s.nrpn = true;
            return;
        case 6:
        case 38:
            if (s.nrpn) {
                warnings_.once("nrpn", "non-registered parameters (NRPN) dropped", 25);
            } else if (s.rpnMsb == 0 && s.rpnLsb == 0) {
                (number == 6 ? s.rangeSemitones : s.rangeCents) = value;
                s.bendSemitones = s.range() * (s.bendRaw - 8192) / 8192.0;
            } else if (!(s.rpnMsb == 127 && s.rpnLsb == 127)) {
                warnings_.once("rpn-" + std::to_string(s.rpnMsb) + "-" + std::to_string(s.rpnLsb),
                               "registered parameter " + std::to_string(s.rpnMsb * 128 + s.rpnLsb) +
                                   " dropped (only the bend range is carried)",
                               25);
            }
            return;
        case 96:
        case 97:
            return; // data increment and decrement: rare, and meaningless without a parameter
        case 0:
        case 32:
            if (value != 0 && c != drumChannel)
                warnings_.once("bank", "bank select: variations play the program's general patch", 60);
            return;
        case 121: // reset all controllers
            s.modWheel = 0;
            s.expression = 127;
            s.bendRaw = 8192;
            s.bendSemitones = 0.0;
            s.rpnMsb = s.rpnLsb = 127;
            s.nrpn = false;
            if (s.pedal) {
                s.pedal = false;
                releaseHeld(c, tick);
            }
            set(c, ListModWheel, 0, tick);
            sendBend(c, tick);
            set(c, ListLoudness, loudnessValue(s.volume, s.expression), tick);
            return;
        case 120:
            allNotesOff(c, tick);
            releaseHeld(c, tick);
            return;
        case 123:
        case 124:
        case 125:
        case 126:
        case 127:
            allNotesOff(c, tick); // the pedal still holds what it holds
            return;
        default:
            ++dropped_[number];
            return;
        }
    }

    SongData& song_;
    Warnings& warnings_;
    std::array<ChannelState, 16> state_{};
    std::map<int, size_t> dropped_; // controller number -> messages
    uint32_t lastTick_ = 0;
};

ModEntryBytes entry(int list, int steps, int destination) {
    return ModEntryBytes{uint8_t(list), uint8_t(64 + steps), uint8_t(destination)};
}

} // namespace

uint8_t loudnessValue(int volume, int expression) {
    double v = volume / 127.0, e = expression / 127.0;
    return clampByte(std::lround(127.0 * v * v * e * e));
}

std::pair<uint8_t, uint8_t> bendValues(double semitones) {
    const double coarseStep = bendCoarseSteps / 64.0, fineStep = bendFineSteps / 64.0;
    uint8_t coarse = clampByte(64 + std::lround(semitones / coarseStep));
    double rest = semitones - (coarse - 64) * coarseStep;
    uint8_t fine = clampByte(64 + std::lround(rest / fineStep));
    return {coarse, fine};
}

void songFromGeneralMidi(const MidiFile& file, SongData& song, Warnings& warnings) {
    Converter converter(song, warnings);
    walkMidi(file, song, warnings, [&](const MidiEvent& e, uint32_t tick) { converter.message(e, tick); });
    converter.finish();
    // Channels without notes keep nothing: the image cannot hold their lists,
    // and nothing would sound on them anyway.
    for (ChannelData& channel : song.channels)
        if (channel.notes.empty()) channel = ChannelData{};
}

Patch wireForImport(const Patch& patch) {
    Patch wired = patch;
    auto& p = wired.params;
    // Lists 2 to 7 have the meanings above; a patch's own entries for them go.
    std::erase_if(wired.mods, [](const ModEntryBytes& m) { return m.source >= 2 && m.source <= 7; });
    const bool drums = patch.drums || !patch.drumKeys.empty();
    if (!drums) {
        p[transposeByte] = clampByte(long(p[transposeByte]) - bendCoarseSteps - bendFineSteps);
        wired.mods.push_back(entry(ListBendCoarse, bendCoarseSteps, transposeByte));
        wired.mods.push_back(entry(ListBendFine, bendFineSteps, transposeByte));
    }
    // Pan 64 in the file puts the patch at its own pan P. From P = 63 up the
    // file's pan moves it by up to 63 either way (base P - 63, 63 steps); a
    // patch left of that starts at 0 and takes P steps, so that 0 is still
    // hard left and 64 still gives P.
    const int ownPan = p[panByte];
    const int panSteps = std::min(63, ownPan);
    p[panByte] = uint8_t(ownPan - panSteps);
    if (panSteps > 0) wired.mods.push_back(entry(ListPan, panSteps, panByte));
    // Loudness 127 gives the patch's volume (to within one step).
    const int volumeSteps = std::min(63, int(std::lround(p[volumeByte] / 2.0)));
    p[volumeByte] = 0;
    wired.mods.push_back(entry(ListLoudness, volumeSteps, volumeByte));
    // Reverb 64 gives the patch's send.
    const int reverbSteps = std::min(63, int(p[reverbByte]));
    p[reverbByte] = 0;
    if (reverbSteps > 0) wired.mods.push_back(entry(ListReverb, reverbSteps, reverbByte));
    // Chorus 64 gives the patch's chorus; 0 keeps half of it, which gives
    // every chorused patch some width.
    if (p[chorusWetByte] != 64) {
        const int depth = int(p[chorusWetByte]) - 64;
        p[chorusWetByte] = uint8_t(64 + depth / 2);
        wired.mods.push_back(entry(ListChorus, depth - depth / 2, chorusWetByte));
    }
    return wired;
}

std::vector<DrumPart> splitDrums(SongData& song, const PatchSet& set, Warnings& warnings) {
    std::vector<DrumPart> parts;
    ChannelData& drums = song.channels[drumChannel];
    if (drums.notes.empty()) return parts;
    const Patch* kit = set.drumKit();

    // Notes per drum patch, most notes first.
    std::map<const Patch*, size_t> counts;
    for (const NoteRecord& n : drums.notes)
        if (n.velocity > 0) ++counts[set.forDrumKey(n.key)];
    std::vector<std::pair<const Patch*, size_t>> order(counts.begin(), counts.end());
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    std::vector<int> free;
    for (int c = 0; c < 16; ++c)
        if (c != drumChannel && c != speechChannel && song.channels[size_t(c)].notes.empty())
            free.push_back(c);

    // Channel 10 keeps the whole kit if anything stays there: keys no patch
    // claims, or more parts than channels.
    const bool unclaimed = counts.count(nullptr) > 0;
    const size_t own = order.size() - (unclaimed ? 1 : 0); // parts that want a channel of their own
    const bool kitOnTen = kit && (unclaimed || own > free.size() + 1);
    std::vector<int> channels;
    if (!kitOnTen) channels.push_back(drumChannel);
    channels.insert(channels.end(), free.begin(), free.end());
    std::map<const Patch*, int> channelOf;
    size_t next = 0;
    for (const auto& [patch, count] : order) {
        if (!patch) continue;
        if (next < channels.size()) {
            channelOf[patch] = channels[next++];
        } else {
            channelOf[patch] = drumChannel;
            warnings.once("drum-channels", "too few free channels: some drum sounds play on the whole kit",
                          15);
        }
    }
    std::map<int, const Patch*> patchOf; // channel -> patch
    for (const auto& [patch, count] : order) {
        if (!patch) continue;
        if (channelOf[patch] != drumChannel || !kitOnTen) patchOf.emplace(channelOf[patch], patch);
    }
    if (kitOnTen || patchOf.count(drumChannel) == 0) patchOf[drumChannel] = kit ? kit : order.front().first;

    const ChannelData source = drums;
    for (const auto& [channel, patch] : patchOf) {
        ChannelData& target = song.channels[size_t(channel)];
        target = source;
        target.notes.clear();
    }
    for (NoteRecord n : source.notes) {
        const Patch* patch = set.forDrumKey(n.key);
        auto it = channelOf.find(patch);
        int channel = it == channelOf.end() ? drumChannel : it->second;
        // A patch that plays its drum keys at fixed notes gets those notes
        // (on and off alike); the whole kit gets the file's keys.
        if (patch && patchOf[channel] == patch) {
            auto note = patch->drumNotes.find(n.key);
            if (note != patch->drumNotes.end()) n.key = uint8_t(note->second);
        }
        song.channels[size_t(channel)].notes.push_back(n);
    }
    parts.push_back({drumChannel, patchOf[drumChannel]});
    for (const auto& [channel, patch] : patchOf)
        if (channel != drumChannel) parts.push_back({channel, patch});
    // A channel left without notes (its patch's keys all moved) plays nothing.
    for (auto it = parts.begin(); it != parts.end();)
        if (song.channels[size_t(it->channel)].notes.empty()) {
            song.channels[size_t(it->channel)] = ChannelData{};
            it = parts.erase(it);
        } else {
            ++it;
        }
    return parts;
}

} // namespace authoring
