// The engine's wiring, through a real instance and real voices: every
// modulation source reaching voice and channel parameters with its amount,
// parallel and serial filter routing with the balance, the channel
// controllers 120 to 127, the global parameter bytes reaching their units at
// their offsets, and the order of the master chain and of the channel strip
// with the compressor and the bass boost on.
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace patchbyte;

std::unique_ptr<SynthInstance> startWith(const std::vector<uint8_t>& bank, const uint8_t* globals) {
    useFixedSeeds(3);
    auto s = makeInstance();
    synthInit(s.get(), bank.data(), 44100);
    synthSetGlobals(s.get(), globals);
    return s;
}

float rms(const std::vector<float>& v, size_t from = 0) {
    double sum = 0;
    for (size_t i = from; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return float(std::sqrt(sum / double(v.size() - from)));
}

struct Route {
    uint8_t source, amount, destination, base;
};

// Each source drives a parameter of its own, once in the voice range and
// once in the channel range, with amounts of exact binary scales.
const Route voiceRoutes[] = {
    {modsource::velocity, 96, osc1 + Osc::color, 10},
    {1, 80, osc2 + Osc::color, 20},
    {2, 112, filter1 + 1, 30},
    {3, 32, filter2 + 1, 100},
    {4, 96, voiceDistortion + 2, 40},
    {5, 48, env2 + Env::sustain, 120},
    {6, 96, lfo1 + LfoByte::amount, 10},
    {7, 80, lfo2 + LfoByte::amount, 20},
    {modsource::env1, 96, pan, 10},
    {modsource::env2, 80, osc3 + Osc::gain, 10},
    {modsource::lfo1, 112, filter1 + Filt::resonance, 20},
    {modsource::lfo2, 96, filter2 + Filt::resonance, 60},
    {modsource::key, 96, transpose, 64},
};
const Route channelRoutes[] = {
    {modsource::velocity, 80, channelVolume, 60},
    {1, 96, bus1Return, 0},
    {2, 96, bus2Return, 0},
    {3, 80, bus1Send, 0},
    {4, 80, bus2Send, 0},
    {5, 96, reverbSend, 0},
    {6, 96, delaySend, 0},
    {7, 32, bassBoost, 60},
    {modsource::env1, 80, channelDistortion + Dist::drive, 32},
    {modsource::env2, 96, channelDelay + Delay::feedback, 64},
    {modsource::lfo1, 112, channelDelay + Delay::rate, 64},
    {modsource::lfo2, 96, channelDelay + Delay::depth, 30},
    {modsource::key, 80, channelCompressor + Comp::threshold, 64},
};

// The value of a source as the written table defines it, for a voice playing
// key 60 at velocity 100 with controllers n * 11.
float sourceValue(const Voice& v, uint8_t source) {
    if (source == modsource::velocity) return 100.0f;
    if (source <= 7) return 11.0f * source;
    if (source == modsource::env1) return v.envelopes[0].output;
    if (source == modsource::env2) return v.envelopes[1].output;
    if (source == modsource::lfo1) return v.lfos[0].output;
    if (source == modsource::lfo2) return v.lfos[1].output;
    return (60.0f - 48.0f) * 2.0f;
}

float modulated(const Route& r, float source) {
    const float v = float(r.base) + source * (float(r.amount) - 64.0f) / 64.0f;
    return v < 0.0f ? 0.0f : (v > 128.0f ? 128.0f : v);
}

TEST(SynthWiring, EveryModulationSourceReachesVoiceAndChannelParameters) {
    PatchBuilder p;
    p.set(env1 + Env::attack, 40).set(env2 + Env::attack, 20).set(env2 + Env::gain, 100);
    p.set(lfo1 + LfoByte::shape, 0).set(lfo1 + LfoByte::keySync, 1).set(lfo1 + LfoByte::phase, 32);
    p.set(lfo2 + LfoByte::shape, 1)
        .set(lfo2 + LfoByte::keySync, 1)
        .set(lfo2 + LfoByte::phase, 40)
        .set(lfo2 + LfoByte::polarity, 2);
    for (const Route& r : voiceRoutes) p.set(r.destination, r.base).mod(r.source, r.amount, r.destination);
    for (const Route& r : channelRoutes) p.set(r.destination, r.base).mod(r.source, r.amount, r.destination);
    const std::vector<uint8_t> bank = makeBank({p});
    GlobalBytes globals;
    auto s = startWith(bank, globals.bytes);
    for (int c = 1; c <= 7; ++c) sendEvents(s.get(), {0xB0, c, 11 * c});
    sendEvents(s.get(), {0x90, 60, 100});
    renderInterleaved(s.get(), 128);
    // The voice update at a block start reads the sources as the previous
    // block's ticks left them; the channel update runs after this block's ticks.
    const Voice before = s->voices[0];
    ASSERT_GT(before.envelopes[0].output, 0.0f);
    ASSERT_GT(before.envelopes[1].output, 0.0f);
    ASSERT_NE(before.lfos[0].output, 0.0f);
    ASSERT_NE(before.lfos[1].output, 0.0f);
    renderInterleaved(s.get(), 128);
    const Voice& after = s->voices[0];
    for (const Route& r : voiceRoutes)
        EXPECT_EQ(s->voiceParams[0].values[r.destination], modulated(r, sourceValue(before, r.source)))
            << "source " << int(r.source) << " to voice parameter " << int(r.destination);
    for (const Route& r : channelRoutes)
        EXPECT_EQ(s->channelParams[0].values[r.destination - channelVolume],
                  modulated(r, sourceValue(after, r.source)))
            << "source " << int(r.source) << " to channel parameter " << int(r.destination - channelVolume);
}

// The output of one note through the whole engine (master effects neutral).
std::vector<float> renderNote(const PatchBuilder& patch, int frames = 6144) {
    const std::vector<uint8_t> bank = makeBank({patch});
    GlobalBytes globals;
    auto s = startWith(bank, globals.bytes);
    sendEvents(s.get(), {0x90, 57, 100});
    return renderInterleaved(s.get(), frames);
}

PatchBuilder routed(uint8_t routing, uint8_t balance, uint8_t mode1, uint8_t cutoff1, uint8_t mode2,
                    uint8_t cutoff2) {
    PatchBuilder p;
    p.set(osc1 + Osc::mode, 1).set(osc1 + Osc::color, 0).set(osc1 + Osc::gain, 64);
    p.set(filter1, mode1).set(filter1 + 1, cutoff1).set(filter1 + Filt::resonance, 60);
    p.set(filter2, mode2).set(filter2 + 1, cutoff2).set(filter2 + Filt::resonance, 30);
    p.set(filterRouting, routing).set(filterBalance, balance);
    return p;
}

// Parallel routing mixes the two filters of the same input with the
// balance's gains: 1 and 1 - (b - 64) / 64 above the centre, 1 + (b - 64) / 64
// and 1 below it. Everything after the filters is linear here, so the
// parallel output is that mix of the single-filter outputs (up to the
// denormal guard offsets).
TEST(SynthWiring, ParallelRoutingMixesBothFiltersByTheBalance) {
    const std::vector<float> first = renderNote(routed(0, 64, 1, 70, 3, 90));  // filter 1 alone
    const std::vector<float> second = renderNote(routed(1, 64, 0, 70, 3, 90)); // bypass, then filter 2
    ASSERT_GT(rms(first), 0.01f);
    ASSERT_GT(rms(second), 0.01f);
    const struct {
        uint8_t balance;
        float gain1, gain2;
    } table[] = {{64, 1, 1}, {0, 1, 0}, {32, 1, 0.5f}, {96, 0.5f, 1}, {127, 1.0f / 64, 1}};
    for (const auto& row : table) {
        const std::vector<float> mixed = renderNote(routed(2, row.balance, 1, 70, 3, 90));
        for (size_t i = 0; i < mixed.size(); ++i)
            ASSERT_NEAR(mixed[i], row.gain1 * first[i] + row.gain2 * second[i], 2e-5f)
                << "balance " << int(row.balance) << ", sample " << i;
    }
}

// Serial routing runs filter 2 on filter 1's output: a low-pass at a low
// cutoff followed by a high-pass at a high one leaves almost nothing, while
// each alone, and both in parallel, pass a good part of the saw.
TEST(SynthWiring, SerialRoutingChainsTheFilters) {
    const float low = rms(renderNote(routed(0, 64, 1, 40, 3, 110)), 2048);
    const float high = rms(renderNote(routed(1, 64, 0, 40, 3, 110)), 2048);
    const float serial = rms(renderNote(routed(1, 64, 1, 40, 3, 110)), 2048);
    const float parallel = rms(renderNote(routed(2, 64, 1, 40, 3, 110)), 2048);
    EXPECT_GT(low, 0.02f);
    EXPECT_GT(high, 0.002f);
    EXPECT_LT(serial, 0.2f * std::fmin(low, high));
    EXPECT_GT(parallel, 0.9f * std::fmax(low, high));
}

// Controllers 120 to 127 on channel 2 while channels 1 and 2 hold notes:
// 120 resets the channel's voices and frees them at once, 121 and 122 do
// nothing, 123 to 127 release them; channel 1 keeps sounding in every case.
TEST(SynthWiring, ControllersFrom120ResetOrReleaseTheChannelsVoices) {
    PatchBuilder p;
    p.set(osc2 + Osc::mode, 4).set(osc2 + Osc::gain, 30); // noise: the seeds move
    p.set(filter1, 6).set(filter1 + 1, 80).set(filter2, 1).set(filterRouting, 1);
    p.set(voiceDistortion, 4).set(voiceDistortion + 2, 100);
    p.set(lfo1 + LfoByte::rate, 120).set(lfo1 + LfoByte::amount, 50).set(env1 + Env::release, 100);
    const std::vector<uint8_t> bank = makeBank({p});
    for (int controller = 120; controller <= 127; ++controller) {
        GlobalBytes globals;
        auto s = startWith(bank, globals.bytes);
        sendEvents(s.get(), {0x90, 60, 100, 0x91, 64, 100, 67, 100});
        renderInterleaved(s.get(), 128 * 10);
        sendEvents(s.get(), {0xB1, controller, 0});
        SCOPED_TRACE(::testing::Message() << "controller " << controller);
        EXPECT_EQ(s->voiceChannel[0], 0);
        EXPECT_EQ(s->voices[0].gate, 1);
        for (int v = 1; v <= 2; ++v) {
            const Voice& voice = s->voices[v];
            if (controller == 120) {
                EXPECT_EQ(s->voiceChannel[v], -1);
                EXPECT_EQ(voice.envelopes[0].state, 0);
                EXPECT_EQ(voice.envelopes[1].state, 0);
                for (int o = 0; o < 3; ++o) EXPECT_EQ(voice.oscillators[o].phase, 0u) << "oscillator " << o;
                EXPECT_EQ(voice.oscillators[1].seed, 0xBAADF00Du);
                EXPECT_EQ(voice.oscillators[1].noiseLow, 0.0f);
                EXPECT_EQ(voice.oscillators[1].noiseBand, 0.0f);
                for (int f = 0; f < 2; ++f) {
                    EXPECT_EQ(voice.filters[f].low, 0.0f);
                    EXPECT_EQ(voice.filters[f].band, 0.0f);
                    for (float b : voice.filters[f].ladder) EXPECT_EQ(b, 0.0f);
                }
                EXPECT_EQ(voice.lfos[0].phase, 0u);
                EXPECT_EQ(voice.lfos[1].phase, 0u);
                EXPECT_EQ(voice.distortion.holdPhase, 0u);
                EXPECT_EQ(voice.distortion.heldLeft, 0.0f);
                EXPECT_EQ(voice.dcFilter.lastInLeft, 0.0f);
                EXPECT_EQ(voice.dcFilter.lastOutLeft, 0.0f);
            } else if (controller < 123) {
                EXPECT_EQ(s->voiceChannel[v], 1);
                EXPECT_EQ(voice.gate, 1);
            } else {
                EXPECT_EQ(s->voiceChannel[v], 1);
                EXPECT_EQ(voice.gate, 0);
            }
        }
        const std::vector<float> out = renderInterleaved(s.get(), 128 * 4);
        if (controller >= 123) {
            EXPECT_EQ(s->voices[1].envelopes[0].state, 4);
        }
        EXPECT_GT(rms(out), 0.001f);
    }
}

// Each global byte reaches its unit: distinct values in every slot, so a
// block read one byte off shows at once.
TEST(SynthWiring, GlobalBytesReachTheirUnitsAtTheirOffsets) {
    const std::vector<uint8_t> bank = makeBank({PatchBuilder()});
    const uint8_t g[23] = {10,  20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 12,
                           100, 2,  1,  1,  7,  70, 90, 30, 40, 72,  0};
    auto s = startWith(bank, g);
    for (int i = 0; i < 22; ++i) EXPECT_EQ(s->globalParams[i], float(g[i])) << i;
    const double d = std::pow((10 + 1) / 64.0, 2);
    EXPECT_NEAR(s->reverb.gains[0], std::pow(0.96638459, d), 2e-7);
    EXPECT_NEAR(s->reverb.gains[5], std::pow(0.998044729, d), 2e-7);
    EXPECT_EQ(s->reverb.damping, 20.0f / 128);
    EXPECT_NEAR(s->reverb.lowCut, std::pow(30 / 128.0, 4), 1e-9);
    EXPECT_EQ(s->reverb.inputGain, 40.0f / 128);
    EXPECT_EQ(s->globalDelay.wet, (50.0f - 64) / 64);
    EXPECT_EQ(s->globalDelay.feedback, (60.0f - 64) / 64);
    EXPECT_EQ(s->globalDelay.leftOffset, 70 * 248);
    EXPECT_EQ(s->globalDelay.rightOffset, 80 * 248);
    EXPECT_NEAR(double(s->globalDelay.lfoStep), std::pow(2.0, 10 * (90 / 128.0 - 1)) * 1973915.5, 1.0);
    EXPECT_EQ(s->globalDelay.depth, uint32_t(std::lround(100 / 128.0 * 1023)));
    EXPECT_EQ(s->globalDelay.lfoPhaseOffset, 2u * uint32_t(std::lround((110 - 64) / 128.0 * 2147483648.0)));
    EXPECT_FLOAT_EQ(s->masterCut.lowCutCoefficient, float(std::pow(13 / 128.0, 2)));
    EXPECT_FLOAT_EQ(s->masterCut.highCutCoefficient, float(std::pow(101 / 128.0, 2)));
    EXPECT_EQ(s->masterCompressor.mode, 3);        // RMS (2), unlinked (1)
    EXPECT_EQ(s->masterCompressor.lookahead, 309); // 7 ms
    const double threshold = 8 * std::pow(2.0, 10 * (70 / 128.0 - 1));
    EXPECT_NEAR(s->masterCompressor.inputScale, 1 / threshold, 1e-6 / threshold);
    EXPECT_EQ(s->masterCompressor.ratio, 90.0f / 128);
    EXPECT_NEAR(s->masterCompressor.attack, std::pow(2.0, -12 * 30 / 128.0), 1e-7);
    EXPECT_NEAR(s->masterCompressor.release, std::pow(2.0, -16 * 40 / 128.0), 1e-7);
    EXPECT_NEAR(s->masterCompressor.outputGain, std::pow(2.0, (72 - 64) / 16.0), 1e-6); // makeup on
}

// The master chain runs reverb and global delay into the mix, then the DC
// filter, the low and high cut, and last the compressor. With the compressor
// on, the output must equal the same song rendered without the compressor
// and then passed through a compressor of the same settings; any other order
// of the stages gives another result.
TEST(SynthWiring, MasterCompressorIsTheLastStage) {
    PatchBuilder p;
    p.set(osc1 + Osc::mode, 1).set(osc1 + Osc::color, 10).set(osc1 + Osc::gain, 127);
    p.set(osc2 + Osc::mode, 2).set(osc2 + Osc::transpose, 40).set(osc2 + Osc::gain, 127);
    p.set(reverbSend, 100).set(delaySend, 90).set(channelVolume, 127);
    const std::vector<uint8_t> bank = makeBank({p});
    const uint8_t open[23] = {40, 100, 30, 100, 100, 90, 2, 3, 70, 10, 30, 60,
                              70, 0,   0,  0,   0,   0,  0, 0, 0,  64, 0};
    uint8_t compressed[23];
    std::memcpy(compressed, open, sizeof open);
    const uint8_t comp[9] = {1, 1, 0, 2, 20, 110, 20, 40, 70}; // peak, unlinked, 2 ms lookahead
    std::memcpy(compressed + 13, comp, sizeof comp);

    auto plain = startWith(bank, open);
    auto withCompressor = startWith(bank, compressed);
    for (SynthInstance* s : {plain.get(), withCompressor.get()})
        sendEvents(s, {0x90, 48, 127, 55, 127, 60, 127});
    std::vector<float> expected = renderInterleaved(plain.get(), 128 * 60);
    const std::vector<float> actual = renderInterleaved(withCompressor.get(), 128 * 60);

    auto unit = std::make_unique<Compressor>();
    unit->reset();
    const float r[9] = {1, 1, 0, 2, 20, 110, 20, 40, 70};
    unit->setParams(r);
    std::vector<float> detector(2 * maxBlockFrames);
    const std::vector<float> uncompressed = expected;
    for (size_t at = 0; at < expected.size(); at += 256) unit->process(&expected[at], 128, detector.data());
    ASSERT_GT(rms(uncompressed), 0.01f);
    float change = 0.0f; // the compressor works hard here
    for (size_t i = 0; i < expected.size(); ++i)
        change = std::fmax(change, std::fabs(expected[i] - uncompressed[i]));
    ASSERT_GT(change, 0.01f);
    for (size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-6f) << "sample " << i;
}

// The channel strip's chain with the compressor and the bass boost on, in
// both effect orders: DC filter, compressor, bass boost, then distortion, DC
// filter and modulated delay, or the modulated delay before the distortion
// and its DC filter. Built from the units themselves, in that order.
TEST(SynthWiring, StripChainOrderWithCompressorAndBassBoost) {
    const RateConstants rates = RateConstants::forRate(44100);
    float c[29] = {};
    c[0] = 100;
    c[8] = 90; // bass boost
    const float distortion[4] = {2, 70, 110, 50};
    const float delay[7] = {20, 90, 3, 5, 80, 20, 30};
    const float compressor[9] = {2, 1, 1, 1, 50, 100, 10, 30, 60};
    std::memcpy(c + 9, distortion, sizeof distortion);
    std::memcpy(c + 13, delay, sizeof delay);
    std::memcpy(c + 20, compressor, sizeof compressor);
    const int n = 128, blocks = 40;
    std::vector<float> input(2 * n * blocks);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.6f * std::sin(0.013f * float(i / 2) * (i % 2 ? 1.5f : 1.0f)) + (i % 2 ? 0.1f : -0.05f);

    for (float order : {0.0f, 1.0f}) {
        SCOPED_TRACE(::testing::Message() << "order " << order);
        c[7] = order;
        std::vector<float> lines(2 * 2048, 0.0f), ownLines(2 * 2048, 0.0f);
        auto strip = std::make_unique<ChannelStrip>();
        strip->modDelay.attach(lines.data(), lines.data() + 2048, 2047);
        strip->setRate(rates);
        strip->reset();
        auto comp = std::make_unique<Compressor>();
        comp->reset();
        DcFilter dcIn{}, dcOut{};
        dcIn.setRate(rates);
        dcOut.setRate(rates);
        BassBoost boost{};
        boost.setRate(rates);
        Distortion dist{};
        dist.setRate(rates);
        dist.reset();
        ModulatedDelay mod{};
        mod.setRate(rates);
        mod.attach(ownLines.data(), ownLines.data() + 2048, 2047);
        mod.reset();

        std::vector<float> channel(2 * n), mix(2 * n), rev(n), del(n), bus1(2 * n), bus2(2 * n),
            detector(2 * maxBlockFrames);
        for (int b = 0; b < blocks; ++b) {
            strip->setParams(c);
            comp->setParams(compressor);
            boost.setParams(c[8]);
            dist.setParams(distortion);
            mod.setParams(delay);
            std::memcpy(channel.data(), &input[2 * n * b], sizeof(float) * 2 * n);
            std::vector<float> expected = channel;
            strip->process(n, {channel.data(), mix.data(), rev.data(), del.data(), bus1.data(), bus2.data()});
            dcIn.processStereo(expected.data(), expected.data(), n);
            comp->process(expected.data(), n, detector.data());
            boost.process(expected.data(), n);
            if (order == 0.0f) {
                dist.processStereo(expected.data(), n);
                dcOut.processStereo(expected.data(), expected.data(), n);
                mod.processChannel(expected.data(), n);
            } else {
                mod.processChannel(expected.data(), n);
                dist.processStereo(expected.data(), n);
                dcOut.processStereo(expected.data(), expected.data(), n);
            }
            for (int i = 0; i < 2 * n; ++i)
                ASSERT_EQ(channel[i], expected[i]) << "block " << b << ", sample " << i;
        }
    }
}

} // namespace
