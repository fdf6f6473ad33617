// Builds small patch banks for tests, byte by named byte.
//
// A PatchBuilder starts from a quiet, neutral patch (one sine oscillator at
// half gain, filters bypassed, envelopes that open at once and hold, every
// effect off, channel volume 100, polyphony 8) and lets a test set any byte by
// its name and append modulation entries. makeBank lays the patches out as the
// engine reads them: the offset table for programs 0..N-1, then the patches in
// program order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace patchbyte {
inline constexpr int pan = 0;
inline constexpr int transpose = 1;
inline constexpr int osc1 = 2; // + oscMode .. oscGain
inline constexpr int osc2 = 8;
inline constexpr int osc3 = 14;
inline constexpr int filter1 = 20; // + 0 mode, 1 cutoff, 2 resonance
inline constexpr int filter2 = 23;
inline constexpr int filterRouting = 26;
inline constexpr int filterBalance = 27;
inline constexpr int voiceDistortion = 28; // + 0 mode, 1 drive, 2 amount, 3 color
inline constexpr int env1 = 32;            // + envAttack .. envGain
inline constexpr int env2 = 38;
inline constexpr int lfo1 = 44; // + lfoShape .. lfoAmplitude
inline constexpr int lfo2 = 51;
inline constexpr int keySync = 58;
inline constexpr int channelVolume = 59;
inline constexpr int bus1Return = 60;
inline constexpr int bus2Return = 61;
inline constexpr int bus1Send = 62;
inline constexpr int bus2Send = 63;
inline constexpr int reverbSend = 64;
inline constexpr int delaySend = 65;
inline constexpr int effectOrder = 66;
inline constexpr int bassBoost = 67;
inline constexpr int channelDistortion = 68; // + 0 mode, 1 drive, 2 amount, 3 color
inline constexpr int channelDelay =
    72; // + 0 wet, 1 feedback, 2 left, 3 right, 4 rate, 5 depth, 6 phase offset
inline constexpr int channelCompressor = 79; // + 0 detector, 1 unlinked, 2 makeup, 3 lookahead, 4 threshold,
                                             //   5 ratio, 6 attack, 7 release, 8 output gain
inline constexpr int polyphony = 88;
// Offsets inside a unit block.
inline constexpr int oscMode = 0, oscRing = 1, oscTranspose = 2, oscFine = 3, oscColor = 4, oscGain = 5;
inline constexpr int envAttack = 0, envDecay = 1, envSustain = 2, envSlope = 3, envRelease = 4, envGain = 5;
inline constexpr int lfoShape = 0, lfoKeySync = 1, lfoOneShot = 2, lfoRate = 3, lfoStartPhase = 4,
                     lfoPolarity = 5, lfoAmplitude = 6;
} // namespace patchbyte

// Modulation sources.
namespace modsource {
inline constexpr uint8_t velocity = 0, controller1 = 1, controller7 = 7, env1 = 8, env2 = 9, lfo1 = 10,
                         lfo2 = 11, key = 12;
}

class PatchBuilder {
  public:
    PatchBuilder() {
        using namespace patchbyte;
        for (uint8_t& b : bytes_) b = 0;
        bytes_[pan] = 64;
        bytes_[transpose] = 64;
        for (int osc : {osc1, osc2, osc3}) {
            bytes_[osc + oscTranspose] = 64;
            bytes_[osc + oscFine] = 64;
            bytes_[osc + oscColor] = 64;
        }
        bytes_[osc1 + oscMode] = 3; // sine
        bytes_[osc1 + oscGain] = 64;
        bytes_[filterBalance] = 64;
        for (int env : {env1, env2}) {
            bytes_[env + envSustain] = 127;
            bytes_[env + envSlope] = 64;
            bytes_[env + envDecay] = 64;
            bytes_[env + envRelease] = 32;
            bytes_[env + envGain] = 127;
        }
        bytes_[voiceDistortion + 1] = 32; // unity drive
        bytes_[channelVolume] = 100;
        bytes_[channelDistortion + 1] = 32;
        bytes_[channelDelay + 0] = 64; // wet 0: the delay is off
        bytes_[channelDelay + 1] = 64;
        bytes_[channelDelay + 6] = 64;
        bytes_[channelCompressor + 8] = 64;
        bytes_[polyphony] = 8;
    }

    PatchBuilder& set(int byte, uint8_t value) {
        bytes_[byte] = value;
        return *this;
    }

    PatchBuilder& mod(uint8_t source, uint8_t amount, uint8_t destination) {
        mods_.push_back({source, amount, destination});
        return *this;
    }

    uint8_t get(int byte) const { return bytes_[byte]; }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(bytes_, bytes_ + 89);
        out.push_back(static_cast<uint8_t>(mods_.size()));
        for (const Mod& m : mods_) {
            out.push_back(m.source);
            out.push_back(m.amount);
            out.push_back(m.destination);
        }
        return out;
    }

  private:
    struct Mod {
        uint8_t source, amount, destination;
    };
    uint8_t bytes_[89];
    std::vector<Mod> mods_;
};

// Offset table for programs 0..N-1, then the patches in program order.
inline std::vector<uint8_t> makeBank(const std::vector<PatchBuilder>& patches) {
    std::vector<uint8_t> bank(4 * patches.size());
    for (size_t i = 0; i < patches.size(); ++i) {
        const uint32_t offset = static_cast<uint32_t>(bank.size());
        for (int b = 0; b < 4; ++b) bank[4 * i + b] = static_cast<uint8_t>(offset >> (8 * b));
        const std::vector<uint8_t> bytes = patches[i].bytes();
        bank.insert(bank.end(), bytes.begin(), bytes.end());
    }
    return bank;
}
