// The mixer and insert chain of one channel.
//
// The render loop sums the channel's voices into the channel buffer; the
// strip adds the two aux buses to it (so a channel hears what lower-numbered
// channels sent in the same block), runs DC blocker, compressor, bass boost,
// then distortion with its DC blocker and the modulated delay in the order
// the patch chooses, and finally hands the processed signal to the master
// mix, the mono reverb and delay sends and the aux buses. All sends take the
// signal after the whole chain; the reverb and delay sends follow the channel
// volume, the aux sends and returns do not. A send or return whose gain is
// exactly zero is skipped.
#pragma once

#include "synth/PatchLayout.h"
#include "synth/effects/BassBoost.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/ModulatedDelay.h"
#include "synth/units/DcFilter.h"
#include "synth/units/Distortion.h"
#include "synth/units/InputMemo.h"

#include <cstdint>

namespace synth {

// The instance's block buffers a strip reads and feeds.
struct StripBuffers {
    float* channelBuffer; // interleaved stereo, processed in place
    float* mixBuffer;     // interleaved stereo
    float* reverbSend;    // mono
    float* delaySend;     // mono
    float* auxBus1;       // interleaved stereo
    float* auxBus2;       // interleaved stereo
};

struct ChannelStrip {
    float gain;
    float reverbSendGain;
    float delaySendGain;
    float bus1SendGain;
    float bus2SendGain;
    float bus1ReturnGain;
    float bus2ReturnGain;
    int32_t delayFirst; // 0: distortion before the modulated delay
    DcFilter dcIn;
    BassBoost bassBoost;
    Distortion distortion;
    DcFilter dcOut;
    ModulatedDelay modDelay; // its lines live in the instance, attached before reset
    Compressor compressor;
    // The parameters of the last setParams that ran; cleared by setRate and reset.
    InputMemo<patchbyte::channelParamCount> setUp;

    // Hands the rate constants to the units that scale with the rate.
    void setRate(const dsp::RateConstants& rates);

    // Resets the units; the gains keep the zero the instance was cleared to.
    // The next setParams runs whatever its parameters.
    void reset();

    // The channel's 29 parameters (patch bytes 59-87 after modulation). It
    // runs every block, but does nothing when the parameters are bit for bit
    // those of the last run at the same rate: the strip then already holds
    // what the run would set.
    void setParams(const float* c);

    void process(int32_t n, const StripBuffers& buffers);

    // process() in stages, so that the DC filters of many channels can run
    // side by side (see processStereoDcJobs): returnBuses, dcIn, compressor,
    // bassBoost, processMiddle, dcOut, processEnd, sendOut. Each stage works on buffers.channelBuffer;
    // only the first and the last touch the shared buses.
    bool readsBuses() const { return bus1ReturnGain != 0.0f || bus2ReturnGain != 0.0f; }
    void returnBuses(int32_t n, const StripBuffers& buffers);
    // The distortion, and the modulated delay before it where the patch puts
    // it first.
    void processMiddle(int32_t n, const StripBuffers& buffers);
    // The modulated delay where it comes last.
    void processEnd(int32_t n, const StripBuffers& buffers);
    // The output DC filter and then processEnd, in one pass where the delay
    // comes last.
    void processBack(int32_t n, const StripBuffers& buffers);
    // The sends to the master mix, the reverb, the delay and the aux buses.
    void sendOut(int32_t n, const StripBuffers& buffers);
};

} // namespace synth
