// Builds small patch banks for tests, byte by named byte.
//
// A PatchBuilder starts from a quiet, neutral patch (one sine oscillator at
// half gain, filters bypassed, envelopes that open at once and hold, every
// effect off, channel volume 100, polyphony 8) and lets a test set any byte by
// its name (synth/PatchLayout.h) and append modulation entries. makeBank lays the patches out as the
// engine reads them: the offset table for programs 0..N-1, then the patches in
// program order.
#pragma once

#include "synth/PatchLayout.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

using namespace synth;

class PatchBuilder {
  public:
    PatchBuilder() {
        using namespace patchbyte;
        for (uint8_t& b : bytes_) b = 0;
        bytes_[synth::patchbyte::pan] = 64;
        bytes_[synth::patchbyte::transpose] = 64;
        for (int osc : {synth::patchbyte::osc1, synth::patchbyte::osc2, synth::patchbyte::osc3}) {
            bytes_[osc + Osc::transpose] = 64;
            bytes_[osc + Osc::fine] = 64;
            bytes_[osc + Osc::color] = 64;
        }
        bytes_[synth::patchbyte::osc1 + Osc::mode] = 3; // sine
        bytes_[synth::patchbyte::osc1 + Osc::gain] = 64;
        bytes_[synth::patchbyte::filterBalance] = 64;
        for (int env : {env1, env2}) {
            bytes_[env + Env::sustain] = 127;
            bytes_[env + Env::slope] = 64;
            bytes_[env + Env::decay] = 64;
            bytes_[env + Env::release] = 32;
            bytes_[env + Env::gain] = 127;
        }
        bytes_[synth::patchbyte::voiceDistortion + Dist::drive] = 32; // unity drive
        bytes_[synth::patchbyte::channelVolume] = 100;
        bytes_[synth::patchbyte::channelDistortion + Dist::drive] = 32;
        bytes_[synth::patchbyte::channelDelay + Delay::wet] = 64; // wet 0: the delay is off
        bytes_[synth::patchbyte::channelDelay + Delay::feedback] = 64;
        bytes_[synth::patchbyte::channelDelay + Delay::phase] = 64;
        bytes_[synth::patchbyte::channelCompressor + Comp::gain] = 64;
        bytes_[synth::patchbyte::polyphony] = 8;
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
        std::vector<uint8_t> out(bytes_, bytes_ + patchbyte::paramCount);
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
    uint8_t bytes_[patchbyte::paramCount];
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
