#include "synth/effects/ChannelStrip.h"

#include "dsp/Numeric.h"

namespace {

void addBus(float* channel, const float* bus, float gain, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        channel[2 * i] += bus[2 * i] * gain;
        channel[2 * i + 1] += bus[2 * i + 1] * gain;
    }
}

void sendMono(const float* channel, float* send, float gain, int32_t n) {
    for (int32_t i = 0; i < n; ++i) send[i] += (channel[2 * i] + channel[2 * i + 1]) * gain;
}

void sendStereo(const float* channel, float* bus, float gain, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        bus[2 * i] += channel[2 * i] * gain;
        bus[2 * i + 1] += channel[2 * i + 1] * gain;
    }
}

} // namespace

void ChannelStrip::setRate(const RateConstants& rates) {
    dcIn.setRate(rates);
    bassBoost.setRate(rates);
    distortion.setRate(rates);
    dcOut.setRate(rates);
    modDelay.setRate(rates);
}

void ChannelStrip::reset() {
    distortion.reset();
    modDelay.reset();
    compressor.reset();
    bassBoost.reset();
    dcIn.reset();
    dcOut.reset();
}

void ChannelStrip::setParams(const float* c) {
    using namespace patchbyte;
    // c holds the channel parameters, patch bytes channelFirst and up.
    auto at = [c](int byte) { return c[byte - channelFirst]; };
    bus1ReturnGain = at(bus1Return) / 128.0f;
    bus2ReturnGain = at(bus2Return) / 128.0f;
    bus1SendGain = at(bus1Send) / 128.0f * 0.6f;
    bus2SendGain = at(bus2Send) / 128.0f * 0.6f;
    gain = at(channelVolume) / 128.0f * 0.6f;
    reverbSendGain = at(reverbSend) / 128.0f * 0.6f * gain;
    delaySendGain = at(delaySend) / 128.0f * 0.6f * gain;
    delayFirst = roundToInt(at(effectOrder));
    distortion.setParams(c + (channelDistortion - channelFirst));
    modDelay.setParams(c + (channelDelay - channelFirst));
    compressor.setParams(c + (channelCompressor - channelFirst));
    bassBoost.setParams(at(patchbyte::bassBoost));
}

void ChannelStrip::process(int32_t n, const StripBuffers& buffers) {
    float* channel = buffers.channelBuffer;
    if (bus1ReturnGain != 0.0f) addBus(channel, buffers.auxBus1, bus1ReturnGain, n);
    if (bus2ReturnGain != 0.0f) addBus(channel, buffers.auxBus2, bus2ReturnGain, n);

    dcIn.processStereo(channel, channel, n);
    compressor.process(channel, n, buffers.detectorBuffer);
    bassBoost.process(channel, n);
    if (delayFirst == 0) {
        distortion.processStereo(channel, n);
        dcOut.processStereo(channel, channel, n);
        modDelay.processChannel(channel, n);
    } else {
        modDelay.processChannel(channel, n);
        distortion.processStereo(channel, n);
        dcOut.processStereo(channel, channel, n);
    }

    if (reverbSendGain != 0.0f) sendMono(channel, buffers.reverbSend, reverbSendGain, n);
    if (delaySendGain != 0.0f) sendMono(channel, buffers.delaySend, delaySendGain, n);
    if (bus1SendGain != 0.0f) sendStereo(channel, buffers.auxBus1, bus1SendGain, n);
    if (bus2SendGain != 0.0f) sendStereo(channel, buffers.auxBus2, bus2SendGain, n);
    sendStereo(channel, buffers.mixBuffer, gain, n);
}
