// The synthesizer's whole state in one flat, caller-reserved work area.
//
// Every voice, channel, effect, delay line and block buffer has a fixed place
// in here, so the engine never allocates: the caller reserves
// synthInstanceSize() bytes once (the player keeps 3 MiB, 64-byte aligned),
// casts the area and hands it to synthInit, which clears it. The struct holds
// only plain data and is trivially copyable; nothing in it points into
// itself except the channel and global delays, which synthInit attaches to
// their lines.
#pragma once

#include "dsp/RateConstants.h"
#include "speech/SpeechSynth.h"
#include "synth/PatchBank.h"
#include "synth/Synth.h"
#include "synth/Voice.h"
#include "synth/effects/ChannelStrip.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/MasterCut.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/effects/Reverb.h"
#include "synth/units/DcFilter.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace synth {

inline constexpr int32_t synthVoiceCount = 64;
inline constexpr int32_t synthChannelCount = 16;
inline constexpr int32_t speechChannel = 15;
inline constexpr int32_t globalDelayLength = 32768;
inline constexpr int32_t channelDelayLength = 2048;
inline constexpr size_t speechStateSize = 65536;

struct alignas(64) SynthInstance {
    const uint8_t* patchBank;
    int32_t runningStatus;
    uint32_t noteCounter;
    int32_t sampleRate;
    dsp::RateConstants rates;              // derived from sampleRate by synthInit
    int32_t voiceChannel[synthVoiceCount]; // -1: free
    uint32_t voiceStamp[synthVoiceCount];
    int32_t channelLastVoice[synthChannelCount];
    int32_t blockFramesLeft;
    ChannelControls channelControls[synthChannelCount];
    VoiceParams voiceParams[synthVoiceCount];
    Voice voices[synthVoiceCount];
    ChannelParams channelParams[synthChannelCount];
    ChannelStrip channelStrips[synthChannelCount];
    float globalParams[globalbyte::count];
    Reverb reverb;
    ModulatedDelay globalDelay;
    DcFilter masterDcFilter;
    Compressor masterCompressor;
    MasterCut masterCut;
    float globalDelayLines[2][globalDelayLength];
    float channelDelayLines[synthChannelCount][2][channelDelayLength];
    float voiceAndFilterBuffer[2 * dsp::maxBlockFrames];
    // Each voice's block before the mix, and its second filter's output in
    // parallel routing, so that all voices' filters can run side by side.
    alignas(64) float voiceBlocks[synthVoiceCount][dsp::maxBlockFrames];
    alignas(64) float voiceSecondBlocks[synthVoiceCount][dsp::maxBlockFrames];
    bool voiceRendered[synthVoiceCount]; // this block's voiceBlocks entry is ready to mix
    // Each channel's interleaved stereo mix, so that the channel strips can
    // run stage by stage across channels.
    alignas(64) float channelBuffers[synthChannelCount][2 * dsp::maxBlockFrames];
    float reverbSend[dsp::maxBlockFrames];
    float delaySend[dsp::maxBlockFrames];
    float mixBuffer[2 * dsp::maxBlockFrames];
    float auxBus1[2 * dsp::maxBlockFrames];
    float auxBus2[2 * dsp::maxBlockFrames];
    alignas(16) unsigned char speechState[speechStateSize];
    int32_t meterMode;
    float channelLevels[synthChannelCount][2];
    float masterLevels[2];

    float* voiceBuffer() { return voiceAndFilterBuffer; }
    float* filterBuffer() { return voiceAndFilterBuffer + dsp::maxBlockFrames; }
};

// The player reserves 3 MiB for the instance.
inline constexpr size_t synthInstanceReservation = 3145728;

static_assert(std::is_trivially_copyable_v<SynthInstance>, "the instance must be plain data");
static_assert(sizeof(SynthInstance) <= synthInstanceReservation, "the instance must fit the player's 3 MiB");
static_assert(sizeof(speech::SpeechSynth) <= speechStateSize, "the speech state must fit its reserved area");

} // namespace synth
