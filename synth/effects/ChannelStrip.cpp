/*
 * Turns one channel's patch parameters into gains and unit settings, then runs a block of
 * interleaved stereo through the units in place. setParams writes the gains and the order flag
 * that the processing stages only read, so it has to run before them, and again after setRate or
 * reset. process chains the stages for a single channel; a caller that drives the stages itself
 * must keep the same order, because each stage reads what the previous one left in the channel
 * buffer.
 */
#include "synth/effects/ChannelStrip.h"

#include "dsp/Numeric.h"
#include "dsp/RateConstants.h"

namespace synth {

using namespace dsp;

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
    setUp.filled = 0; // the delay's sweep and the boost's corner depend on the rate
}

void ChannelStrip::reset() {
    distortion.reset();
    modDelay.reset();
    compressor.reset();
    bassBoost.reset();
    dcIn.reset();
    dcOut.reset();
    setUp.filled = 0; // the compressor's reset set its mode: the next set-up must run
}

void ChannelStrip::setParams(const float* c) {
    using namespace patchbyte;
    if (!setUp.changed(c)) return;
    // c holds the channel parameters, patch bytes channelFirst and up.
    auto at = [c](int byte) { return c[byte - synth::patchbyte::channelFirst]; };
    bus1ReturnGain = at(synth::patchbyte::bus1Return) / 128.0f;
    bus2ReturnGain = at(synth::patchbyte::bus2Return) / 128.0f;
    // The sends and the volume carry an extra factor of 0.6 which the returns lack: a byte of 64
    // gives 0.5 as a return but 0.3 as a send.
    bus1SendGain = at(synth::patchbyte::bus1Send) / 128.0f * 0.6f;
    bus2SendGain = at(synth::patchbyte::bus2Send) / 128.0f * 0.6f;
    gain = at(synth::patchbyte::channelVolume) / 128.0f * 0.6f;
    // Needs the gain computed just above. With the volume at 64 and this send at 128, the result
    // is 0.6 * 0.3 = 0.18.
    reverbSendGain = at(synth::patchbyte::reverbSend) / 128.0f * 0.6f * gain;
    delaySendGain = at(synth::patchbyte::delaySend) / 128.0f * 0.6f * gain;
    delayFirst = roundToInt(at(synth::patchbyte::effectOrder));
    distortion.setParams(c + (synth::patchbyte::channelDistortion - synth::patchbyte::channelFirst));
    modDelay.setParams(c + (synth::patchbyte::channelDelay - synth::patchbyte::channelFirst));
    compressor.setParams(c + (synth::patchbyte::channelCompressor - synth::patchbyte::channelFirst));
    bassBoost.setParams(at(patchbyte::bassBoost));
}

// Must come before sendOut: the channel's own output reaches the buses only there, so it cannot
// return to itself within the same call.
void ChannelStrip::returnBuses(int32_t n, const StripBuffers& buffers) {
    float* channel = buffers.channelBuffer;
    if (bus1ReturnGain != 0.0f) addBus(channel, buffers.auxBus1, bus1ReturnGain, n);
    if (bus2ReturnGain != 0.0f) addBus(channel, buffers.auxBus2, bus2ReturnGain, n);
}

void ChannelStrip::processMiddle(int32_t n, const StripBuffers& buffers) {
    float* channel = buffers.channelBuffer;
    // Complements the test in processEnd, so the delay runs exactly once per block in either
    // order.
    if (delayFirst != 0) modDelay.processChannel(channel, n);
    distortion.processStereo(channel, n);
}

void ChannelStrip::processEnd(int32_t n, const StripBuffers& buffers) {
    float* channel = buffers.channelBuffer;
    if (delayFirst == 0) modDelay.processChannel(channel, n);
}

// Stands in for dcOut and processEnd together; calling either as well would filter or delay the
// block twice.
void ChannelStrip::processBack(int32_t n, const StripBuffers& buffers) {
    float* channel = buffers.channelBuffer;
    if (delayFirst == 0) {
        modDelay.processChannelAfterDc(channel, n, dcOut);
    } else {
        dcOut.processStereo(channel, channel, n);
    }
}

void ChannelStrip::sendOut(int32_t n, const StripBuffers& buffers) {
    const float* channel = buffers.channelBuffer;
    if (reverbSendGain != 0.0f) sendMono(channel, buffers.reverbSend, reverbSendGain, n);
    if (delaySendGain != 0.0f) sendMono(channel, buffers.delaySend, delaySendGain, n);
    if (bus1SendGain != 0.0f) sendStereo(channel, buffers.auxBus1, bus1SendGain, n);
    if (bus2SendGain != 0.0f) sendStereo(channel, buffers.auxBus2, bus2SendGain, n);
    sendStereo(channel, buffers.mixBuffer, gain, n);
}

void ChannelStrip::process(int32_t n, const StripBuffers& buffers) {
    float* channel = buffers.channelBuffer;
    returnBuses(n, buffers);
    dcIn.processStereo(channel, channel, n);
    compressor.process(channel, n);
    bassBoost.process(channel, n);
    processMiddle(n, buffers);
    dcOut.processStereo(channel, channel, n);
    processEnd(n, buffers);
    sendOut(n, buffers);
}

} // namespace synth
