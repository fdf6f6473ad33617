// The patch format: where every parameter byte of a patch sits, what it is
// called, its neutral value and the names of its selector values, and the
// modulation sources a patch can read. The engine's conversion, the TOML
// patch reader and writer, the image checks and the tests all take positions
// and names from here; a new parameter is one line in patchParams.
//
// A patch is 90 bytes of parameters (voice parameters 0-58, channel
// parameters 59-87, polyphony, modulation count N) followed by N three-byte
// modulation entries (source, amount, destination). Each unit reads a run of
// consecutive bytes from its block's first byte; the offsets inside a block
// are the unit's own (Osc, Filt, Dist, Env, LfoByte, Delay, Comp below).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace synth {

namespace patchbyte {

// Offsets inside a unit block.
struct Osc {
    static constexpr int mode = 0, ring = 1, transpose = 2, fine = 3, color = 4, gain = 5, size = 6;
};
struct Filt {
    static constexpr int mode = 0, cutoff = 1, resonance = 2, size = 3;
};
struct Dist {
    static constexpr int mode = 0, drive = 1, amount = 2, color = 3, size = 4;
};
struct Env {
    static constexpr int attack = 0, decay = 1, sustain = 2, slope = 3, release = 4, gain = 5, size = 6;
};
struct LfoByte {
    static constexpr int shape = 0, keySync = 1, oneShot = 2, rate = 3, phase = 4, polarity = 5, amount = 6,
                         size = 7;
};
struct Delay {
    static constexpr int wet = 0, feedback = 1, left = 2, right = 3, rate = 4, depth = 5, phase = 6, size = 7;
};
struct Rev {
    static constexpr int decay = 0, brightness = 1, lowCut = 2, input = 3, size = 4;
};
struct Comp {
    static constexpr int detector = 0, stereo = 1, makeup = 2, lookahead = 3, threshold = 4, ratio = 5,
                         attack = 6, release = 7, gain = 8, size = 9;
};

// Voice parameters.
inline constexpr int pan = 0;
inline constexpr int transpose = 1;
inline constexpr int osc1 = 2;
inline constexpr int osc2 = osc1 + Osc::size;
inline constexpr int osc3 = osc2 + Osc::size;
inline constexpr int filter1 = osc3 + Osc::size;
inline constexpr int filter2 = filter1 + Filt::size;
inline constexpr int filterRouting = filter2 + Filt::size;
inline constexpr int filterBalance = filterRouting + 1;
inline constexpr int voiceDistortion = filterBalance + 1;
inline constexpr int env1 = voiceDistortion + Dist::size;
inline constexpr int env2 = env1 + Env::size;
inline constexpr int lfo1 = env2 + Env::size;
inline constexpr int lfo2 = lfo1 + LfoByte::size;
inline constexpr int keySync = lfo2 + LfoByte::size;
inline constexpr int voiceParamCount = keySync + 1;

// Channel parameters (the channel strip reads them from channelFirst on).
inline constexpr int channelFirst = voiceParamCount;
inline constexpr int channelVolume = channelFirst;
inline constexpr int bus1Return = channelFirst + 1;
inline constexpr int bus2Return = channelFirst + 2;
inline constexpr int bus1Send = channelFirst + 3;
inline constexpr int bus2Send = channelFirst + 4;
inline constexpr int reverbSend = channelFirst + 5;
inline constexpr int delaySend = channelFirst + 6;
inline constexpr int effectOrder = channelFirst + 7;
inline constexpr int bassBoost = channelFirst + 8;
inline constexpr int channelDistortion = channelFirst + 9;
inline constexpr int channelDelay = channelDistortion + Dist::size;
inline constexpr int channelCompressor = channelDelay + Delay::size;
inline constexpr int polyphony = channelCompressor + Comp::size;
inline constexpr int channelParamCount = polyphony - channelFirst;

// The patch header: the parameters, polyphony and the modulation count.
inline constexpr int paramCount = polyphony + 1; // bytes a patch file names
inline constexpr int modCount = polyphony + 1;
inline constexpr int headerSize = modCount + 1;
inline constexpr int modEntrySize = 3;

} // namespace patchbyte

// Modulation sources: the first byte of a modulation entry. Every value from
// `key` up reads the key. The destination is a patch byte below polyphony;
// the amount byte scales the source by (amount - 64) / 64.
namespace modsource {
inline constexpr uint8_t velocity = 0, controller1 = 1, controller7 = 7, env1 = 8, env2 = 9, lfo1 = 10,
                         lfo2 = 11, key = 12;

struct Name {
    std::string_view name;
    uint8_t value;
};
// The names a patch file gives the sources (two controllers have a second name).
inline constexpr Name names[] = {
    {"velocity", velocity},
    {"cc1", controller1},
    {"modwheel", controller1},
    {"cc2", 2},
    {"cc3", 3},
    {"cc4", 4},
    {"cc5", 5},
    {"cc6", 6},
    {"cc7", controller7},
    {"volume", controller7},
    {"env1", env1},
    {"env2", env2},
    {"lfo1", lfo1},
    {"lfo2", lfo2},
    {"key", key},
};
} // namespace modsource

// One named byte of a parameter block. `choices` names the values of a
// selector byte (value = position in the list); empty for a plain number.
struct ParamChoices {
    const std::string_view* names = nullptr;
    int count = 0;
};

struct ParamInfo {
    std::string_view name;
    int index;
    uint8_t neutral;
    ParamChoices choices = {};
};

namespace paramchoice {
inline constexpr std::string_view oscModes[] = {"off",   "rise-fall", "pulse", "sine",
                                                "noise", "pm",        "bus1",  "bus2"};
inline constexpr std::string_view filterModes[] = {"bypass", "lowpass", "bandpass",       "highpass",
                                                   "notch",  "peak",    "ladder-lowpass", "ladder-highpass"};
inline constexpr std::string_view distortionModes[] = {
    "off",      "shaper",   "clipper", "crusher", "decimator",      "lowpass",
    "bandpass", "highpass", "notch",   "peak",    "ladder-lowpass", "ladder-highpass"};
inline constexpr std::string_view routings[] = {"single", "serial", "parallel"};
inline constexpr std::string_view lfoShapes[] = {"saw", "triangle", "square", "sine", "random"};
inline constexpr std::string_view polarities[] = {"positive", "negative", "bipolar"};
inline constexpr std::string_view keySyncs[] = {"free", "phase", "restart"};
inline constexpr std::string_view orders[] = {"distortion-first", "delay-first"};
inline constexpr std::string_view detectors[] = {"off", "peak", "rms"};
inline constexpr std::string_view stereoModes[] = {"linked", "unlinked"};
inline constexpr std::string_view switches[] = {"off", "on"};

template <size_t N> constexpr ParamChoices of(const std::string_view (&names)[N]) {
    return ParamChoices{names, int(N)};
}
} // namespace paramchoice

// Every named byte of a patch, in byte order: the name a patch file gives it,
// its position and its neutral value.
namespace patchbyte {
inline constexpr ParamInfo params[] = {
    {"pan", pan, 64},
    {"transpose", transpose, 64},
    {"osc1.mode", osc1 + Osc::mode, 0, paramchoice::of(paramchoice::oscModes)},
    {"osc1.ring", osc1 + Osc::ring, 0, paramchoice::of(paramchoice::switches)},
    {"osc1.transpose", osc1 + Osc::transpose, 64},
    {"osc1.fine", osc1 + Osc::fine, 64},
    {"osc1.color", osc1 + Osc::color, 64},
    {"osc1.gain", osc1 + Osc::gain, 96},
    {"osc2.mode", osc2 + Osc::mode, 0, paramchoice::of(paramchoice::oscModes)},
    {"osc2.ring", osc2 + Osc::ring, 0, paramchoice::of(paramchoice::switches)},
    {"osc2.transpose", osc2 + Osc::transpose, 64},
    {"osc2.fine", osc2 + Osc::fine, 64},
    {"osc2.color", osc2 + Osc::color, 64},
    {"osc2.gain", osc2 + Osc::gain, 96},
    {"osc3.mode", osc3 + Osc::mode, 0, paramchoice::of(paramchoice::oscModes)},
    {"osc3.ring", osc3 + Osc::ring, 0, paramchoice::of(paramchoice::switches)},
    {"osc3.transpose", osc3 + Osc::transpose, 64},
    {"osc3.fine", osc3 + Osc::fine, 64},
    {"osc3.color", osc3 + Osc::color, 64},
    {"osc3.gain", osc3 + Osc::gain, 96},
    {"filter1.mode", filter1 + Filt::mode, 0, paramchoice::of(paramchoice::filterModes)},
    {"filter1.cutoff", filter1 + Filt::cutoff, 127},
    {"filter1.resonance", filter1 + Filt::resonance, 0},
    {"filter2.mode", filter2 + Filt::mode, 0, paramchoice::of(paramchoice::filterModes)},
    {"filter2.cutoff", filter2 + Filt::cutoff, 127},
    {"filter2.resonance", filter2 + Filt::resonance, 0},
    {"filter_routing", filterRouting, 0, paramchoice::of(paramchoice::routings)},
    {"filter_balance", filterBalance, 64},
    {"distortion.mode", voiceDistortion + Dist::mode, 0, paramchoice::of(paramchoice::distortionModes)},
    {"distortion.drive", voiceDistortion + Dist::drive, 32},
    {"distortion.amount", voiceDistortion + Dist::amount, 127},
    {"distortion.color", voiceDistortion + Dist::color, 64},
    {"env1.attack", env1 + Env::attack, 0},
    {"env1.decay", env1 + Env::decay, 64},
    {"env1.sustain", env1 + Env::sustain, 127},
    {"env1.slope", env1 + Env::slope, 64},
    {"env1.release", env1 + Env::release, 48},
    {"env1.gain", env1 + Env::gain, 127},
    {"env2.attack", env2 + Env::attack, 0},
    {"env2.decay", env2 + Env::decay, 64},
    {"env2.sustain", env2 + Env::sustain, 127},
    {"env2.slope", env2 + Env::slope, 64},
    {"env2.release", env2 + Env::release, 48},
    {"env2.gain", env2 + Env::gain, 127},
    {"lfo1.shape", lfo1 + LfoByte::shape, 0, paramchoice::of(paramchoice::lfoShapes)},
    {"lfo1.key_sync", lfo1 + LfoByte::keySync, 0, paramchoice::of(paramchoice::switches)},
    {"lfo1.one_shot", lfo1 + LfoByte::oneShot, 0, paramchoice::of(paramchoice::switches)},
    {"lfo1.rate", lfo1 + LfoByte::rate, 64},
    {"lfo1.phase", lfo1 + LfoByte::phase, 0},
    {"lfo1.polarity", lfo1 + LfoByte::polarity, 0, paramchoice::of(paramchoice::polarities)},
    {"lfo1.amount", lfo1 + LfoByte::amount, 0},
    {"lfo2.shape", lfo2 + LfoByte::shape, 0, paramchoice::of(paramchoice::lfoShapes)},
    {"lfo2.key_sync", lfo2 + LfoByte::keySync, 0, paramchoice::of(paramchoice::switches)},
    {"lfo2.one_shot", lfo2 + LfoByte::oneShot, 0, paramchoice::of(paramchoice::switches)},
    {"lfo2.rate", lfo2 + LfoByte::rate, 64},
    {"lfo2.phase", lfo2 + LfoByte::phase, 0},
    {"lfo2.polarity", lfo2 + LfoByte::polarity, 0, paramchoice::of(paramchoice::polarities)},
    {"lfo2.amount", lfo2 + LfoByte::amount, 0},
    {"key_sync", keySync, 0, paramchoice::of(paramchoice::keySyncs)},
    {"channel.volume", channelVolume, 100},
    {"channel.bus1_return", bus1Return, 0},
    {"channel.bus2_return", bus2Return, 0},
    {"channel.bus1_send", bus1Send, 0},
    {"channel.bus2_send", bus2Send, 0},
    {"channel.reverb", reverbSend, 0},
    {"channel.delay", delaySend, 0},
    {"channel.order", effectOrder, 0, paramchoice::of(paramchoice::orders)},
    {"channel.bass_boost", bassBoost, 0},
    {"channel.distortion.mode", channelDistortion + Dist::mode, 0,
     paramchoice::of(paramchoice::distortionModes)},
    {"channel.distortion.drive", channelDistortion + Dist::drive, 32},
    {"channel.distortion.amount", channelDistortion + Dist::amount, 127},
    {"channel.distortion.color", channelDistortion + Dist::color, 64},
    {"channel.chorus.wet", channelDelay + Delay::wet, 64},
    {"channel.chorus.feedback", channelDelay + Delay::feedback, 64},
    {"channel.chorus.left", channelDelay + Delay::left, 0},
    {"channel.chorus.right", channelDelay + Delay::right, 0},
    {"channel.chorus.rate", channelDelay + Delay::rate, 64},
    {"channel.chorus.depth", channelDelay + Delay::depth, 0},
    {"channel.chorus.phase", channelDelay + Delay::phase, 64},
    {"channel.compressor.detector", channelCompressor + Comp::detector, 0,
     paramchoice::of(paramchoice::detectors)},
    {"channel.compressor.stereo", channelCompressor + Comp::stereo, 0,
     paramchoice::of(paramchoice::stereoModes)},
    {"channel.compressor.makeup", channelCompressor + Comp::makeup, 0,
     paramchoice::of(paramchoice::switches)},
    {"channel.compressor.lookahead", channelCompressor + Comp::lookahead, 0},
    {"channel.compressor.threshold", channelCompressor + Comp::threshold, 64},
    {"channel.compressor.ratio", channelCompressor + Comp::ratio, 0},
    {"channel.compressor.attack", channelCompressor + Comp::attack, 64},
    {"channel.compressor.release", channelCompressor + Comp::release, 64},
    {"channel.compressor.gain", channelCompressor + Comp::gain, 64},
    {"polyphony", polyphony, 8},
};
} // namespace patchbyte

// A parameter table names each byte of its block once, in byte order.
constexpr bool namesEveryByteInOrder(const ParamInfo* params, int count, int bytes) {
    if (count != bytes) return false;
    for (int i = 0; i < count; ++i)
        if (params[i].index != i || params[i].neutral > 127) return false;
    return true;
}
static_assert(namesEveryByteInOrder(patchbyte::params, int(std::size(patchbyte::params)),
                                    patchbyte::paramCount));
static_assert(patchbyte::voiceParamCount == 59 && patchbyte::channelParamCount == 29 &&
                  patchbyte::headerSize == 90,
              "the patch header is 59 voice bytes, 29 channel bytes, polyphony and the modulation count");

} // namespace synth
