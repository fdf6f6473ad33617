// The engine's operations: initialisation, event input, voice allocation,
// the block render loop with its master chain, global parameters, meters and
// queries. Everything works inside the caller's SynthInstance; nothing here
// allocates, locks or does I/O.
#include "synth/Synth.h"

#include "dsp/FpModeGuard.h"
#include "dsp/Numeric.h"
#include "synth/SynthInstance.h"
#include "synth/effects/CompressorLanes.h"
#include "synth/units/FilterLanes.h"
#include "synth/units/SimdPath.h"

#include <cmath>
#include <cstring>

namespace synth {

using namespace dsp;
using namespace speech;

namespace {

SpeechSynth& speechOf(SynthInstance* s) {
    return *reinterpret_cast<SpeechSynth*>(s->speechState);
}

const uint8_t* channelPatch(const SynthInstance* s, int32_t channel) {
    return patchForProgram(s->patchBank, s->channelControls[channel].program);
}

// ---- Voice allocation ------------------------------------------------------

// Returns the voice a note on of `channel` takes, or -1 when there is none:
// that happens only with a polyphony of 0 while the channel holds no voice,
// a patch the song should not contain; the note is then dropped.
int32_t chooseVoice(const SynthInstance* s, int32_t channel, int32_t polyphony) {
    int32_t held = 0;
    for (int32_t v = 0; v < synthVoiceCount; ++v)
        if (s->voiceChannel[v] == channel) ++held;

    // Each search takes a candidate only when its stamp is strictly smaller,
    // so among equal stamps the lower index wins.
    auto oldest = [s](auto accepts) {
        int32_t best = -1;
        uint32_t bestStamp = s->noteCounter;
        for (int32_t v = 0; v < synthVoiceCount; ++v) {
            if (accepts(v) && s->voiceStamp[v] < bestStamp) {
                best = v;
                bestStamp = s->voiceStamp[v];
            }
        }
        return best;
    };
    auto released = [s](int32_t v) { return s->voiceChannel[v] >= 0 && s->voices[v].gate == 0; };

    if (held < polyphony) {
        for (int32_t v = 0; v < synthVoiceCount; ++v)
            if (s->voiceChannel[v] < 0) return v;
        int32_t v = oldest(released);
        if (v < 0) v = oldest([](int32_t) { return true; });
        return v;
    }
    int32_t v = oldest([&](int32_t u) { return s->voiceChannel[u] == channel && released(u); });
    if (v < 0) v = oldest([&](int32_t u) { return s->voiceChannel[u] == channel; });
    return v;
}

// ---- Message handlers ------------------------------------------------------

void noteOff(SynthInstance* s, int32_t channel, int32_t key) {
    if (channel == speechChannel) speechOf(s).noteOff();
    for (int32_t v = 0; v < synthVoiceCount; ++v) {
        Voice& voice = s->voices[v];
        if (s->voiceChannel[v] == channel && voice.key == key && voice.gate != 0) {
            voice.noteOff();
            return;
        }
    }
}

void noteOn(SynthInstance* s, int32_t channel, int32_t key, int32_t velocity) {
    if (channel == speechChannel) speechOf(s).noteOn();
    const uint8_t* patch = channelPatch(s, channel);
    const int32_t v = chooseVoice(s, channel, patchPolyphony(patch));
    if (v < 0) return;
    s->voiceChannel[v] = channel;
    s->channelLastVoice[channel] = v;
    s->voiceStamp[v] = s->noteCounter;
    ++s->noteCounter;
    // The update runs before the note on, so modulation still sees the
    // previous note's key, velocity, envelopes and LFOs; the next block start
    // brings the new ones in before anything is rendered.
    Voice& voice = s->voices[v];
    voice.updateParams(s->voiceParams[v], patch, s->channelControls[channel].controllers);
    voice.noteOn(key, velocity);
}

void controller(SynthInstance* s, int32_t channel, int32_t number, int32_t value) {
    if (number >= 1 && number <= 7) {
        s->channelControls[channel].controllers[number - 1] = static_cast<uint8_t>(value);
        if (channel == speechChannel) speechOf(s).control(number, value);
    } else if (number == 120) {
        for (int32_t v = 0; v < synthVoiceCount; ++v) {
            if (s->voiceChannel[v] != channel) continue;
            s->voices[v].reset();
            s->voiceChannel[v] = -1;
        }
    } else if (number >= 123) {
        if (channel == speechChannel) speechOf(s).noteOff();
        for (int32_t v = 0; v < synthVoiceCount; ++v)
            if (s->voiceChannel[v] == channel) s->voices[v].noteOff();
    }
}

void programChange(SynthInstance* s, int32_t channel, int32_t data) {
    const uint8_t program = static_cast<uint8_t>(data & 0x7F);
    ChannelControls& controls = s->channelControls[channel];
    if (program != controls.program) {
        controls.program = program;
        // Cut without release or reset: the units keep their state for the
        // voice's next assignment.
        for (int32_t v = 0; v < synthVoiceCount; ++v)
            if (s->voiceChannel[v] == channel) s->voiceChannel[v] = -1;
    }
    for (int32_t i = 0; i < 6; ++i) controls.controllers[i] = 0;
}

int32_t dataBytesOf(int32_t status) {
    switch (status >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
        return 2;
    case 0xC:
    case 0xD:
        return 1;
    default:
        return 0;
    }
}

// Runs the message of `status` whose data bytes start at `p` and returns the
// position after them.
const uint8_t* handleMessage(SynthInstance* s, int32_t status, const uint8_t* p) {
    const int32_t channel = status & 0x0F;
    if (status >= 0xF0) {
        if (status == 0xFF) {
            synthInit(s, s->patchBank, s->sampleRate);
            return p;
        }
        // System messages carry no data. Data bytes after one would be handed
        // back to this handler for ever, so they are passed over.
        while (*p < 0x80) ++p;
        return p;
    }
    // A message cut short by a status byte (or the end byte) is dropped, so
    // the input never reads past the end of its stream.
    const int32_t count = dataBytesOf(status);
    for (int32_t i = 0; i < count; ++i)
        if (p[i] >= 0x80) return p + i;

    switch (status >> 4) {
    case 0x8:
        noteOff(s, channel, p[0]);
        break;
    case 0x9:
        if (p[1] == 0)
            noteOff(s, channel, p[0]);
        else
            noteOn(s, channel, p[0], p[1]);
        break;
    case 0xB:
        controller(s, channel, p[0], p[1]);
        break;
    case 0xC:
        programChange(s, channel, p[0]);
        break;
    default: // polyphonic and channel pressure, pitch bend: no effect
        break;
    }
    return p + count;
}

// ---- Block rendering -------------------------------------------------------

void clear(float* buffer, int32_t count) {
    std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(count));
}

void updateChannelParams(SynthInstance* s, int32_t channel) {
    const Voice& source = s->voices[s->channelLastVoice[channel]];
    const ModSources sources = source.modSources(s->channelControls[channel].controllers);
    ChannelParams& params = s->channelParams[channel];
    buildParams(channelPatch(s, channel), patchbyte::channelFirst, patchbyte::channelParamCount, sources,
                params.values);
    s->channelStrips[channel].setParams(params.values);
}

void controlWork(SynthInstance* s) {
    // The voices' pitch and cutoff powers, all together once every voice has
    // been set up; the ticks read none of them.
    SetUpBatch batch;
    for (int32_t v = 0; v < synthVoiceCount; ++v) {
        const int32_t channel = s->voiceChannel[v];
        if (channel < 0) continue;
        Voice& voice = s->voices[v];
        voice.updateParams(s->voiceParams[v], channelPatch(s, channel),
                           s->channelControls[channel].controllers, &batch);
        voice.tick();
        if (voice.isOff()) s->voiceChannel[v] = -1;
    }
    batch.run();
    for (int32_t c = 0; c < synthChannelCount; ++c) updateChannelParams(s, c);
    speechOf(s).tick();
}

// The voices' filter stages: the first filters with the parallel second ones
// (which come first, so they read the oscillators' block before the first
// filters overwrite it in place), then the serial second filters, then the
// distortion filters; between the first and the last, the parallel voices mix
// their two filters.
struct VoiceFilterStages {
    FilterJob first[2 * synthVoiceCount];
    FilterJob second[synthVoiceCount];
    FilterJob distortion[synthVoiceCount];
    int32_t firstCount = 0, secondCount = 0, distortionCount = 0;
    Voice* parallel[synthVoiceCount];
    float* parallelBlocks[synthVoiceCount][2];
    int32_t parallelCount = 0;
};

// Runs the stages over samples [from, from + n): stage s over piece p - s
// of `count` pieces of n samples, for p = 0, 1, ..., so that the three
// chains of one piece after another overlap in the same lane calls. Each
// filter still meets its samples in order and each stage reads only what the
// stage before has finished.
void runFilterStages(const VoiceFilterStages& st, int32_t from, int32_t n, int32_t count) {
    FilterJob jobs[4 * synthVoiceCount];
    const FilterJob* stage[3] = {st.first, st.second, st.distortion};
    const int32_t stageCount[3] = {st.firstCount, st.secondCount, st.distortionCount};
    for (int32_t p = 0; p < count + 2; ++p) {
        int32_t used = 0;
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t piece = p - k;
            if (piece < 0 || piece >= count) continue;
            const int32_t offset = from + piece * n;
            for (int32_t j = 0; j < stageCount[k]; ++j)
                jobs[used++] = {stage[k][j].filter, stage[k][j].in + offset, stage[k][j].out + offset};
        }
        processFilterJobs(jobs, used, n);
        if (p < count)
            for (int32_t v = 0; v < st.parallelCount; ++v)
                st.parallel[v]->mixParallel(st.parallelBlocks[v][0] + from + p * n,
                                            st.parallelBlocks[v][1] + from + p * n, n);
    }
}

// Renders every sounding voice that reads no aux bus up to its mix, into its
// own block: the oscillators (those in noise mode of several voices in vector
// lanes), then the filter stages of all voices together in vector lanes, in
// pieces of the block so that the stages overlap, then the distortion and
// the DC filters with the amplitude ramps.
// Each voice goes through exactly the steps of Voice::render, so only the
// order in which independent voices advance changes.
void renderVoiceBlocks(SynthInstance* s, int32_t n) {
    VoiceFilterStages st;
    Voice* voices[synthVoiceCount];
    float* blocks[synthVoiceCount];
    int32_t voiceCount = 0;
    for (int32_t v = 0; v < synthVoiceCount; ++v) {
        s->voiceRendered[v] = false;
        Voice& voice = s->voices[v];
        if (s->voiceChannel[v] < 0 || voice.readsBuses()) continue;
        s->voiceRendered[v] = true;
        float* block = s->voiceBlocks[v];
        voices[voiceCount] = &voice;
        blocks[voiceCount++] = block;
        if (voice.filterRouting == 2) {
            st.first[st.firstCount++] = {&voice.filters[1], block, s->voiceSecondBlocks[v]};
            st.parallel[st.parallelCount] = &voice;
            st.parallelBlocks[st.parallelCount][0] = block;
            st.parallelBlocks[st.parallelCount++][1] = s->voiceSecondBlocks[v];
        } else if (voice.filterRouting != 0) {
            st.second[st.secondCount++] = {&voice.filters[1], block, block};
        }
        if (Filter* f = voice.distortionFilter()) st.distortion[st.distortionCount++] = {f, block, block};
    }
    for (int32_t j = 0; j < voiceCount; ++j)
        st.first[st.firstCount++] = {&voices[j]->filters[0], blocks[j], blocks[j]};
    renderOscillatorsOfVoices(voices, blocks, voiceCount, n);

    // Pieces long enough to keep the calls' set-up small; the scalar
    // reference path runs each stage whole.
    constexpr int32_t pieces = 4, shortestPiece = 16;
    const int32_t piece = simdPath() == SimdPath::scalar || n < pieces * shortestPiece ? n : n / pieces;
    const int32_t whole = n / piece;
    runFilterStages(st, 0, piece, whole);
    if (whole * piece < n) runFilterStages(st, whole * piece, n - whole * piece, 1);

    DcRampJob jobsAfter[synthVoiceCount];
    int32_t count = 0;
    for (int32_t v = 0; v < synthVoiceCount; ++v) {
        if (!s->voiceRendered[v]) continue;
        Voice& voice = s->voices[v];
        voice.distortMono(s->voiceBlocks[v], n);
        jobsAfter[count++] = {&voice.dcFilter, s->voiceBlocks[v], &voice.amp, voice.ampStep};
    }
    processDcRampJobs(jobsAfter, count, n);
}

// Mixes channel c's voices (and the speech on its channel) into its buffer.
void mixChannel(SynthInstance* s, int32_t c, int32_t n, const VoiceBuffers& voiceBuffers) {
    float* channel = s->channelBuffers[c];
    clear(channel, 2 * n);
    for (int32_t v = 0; v < synthVoiceCount; ++v) {
        if (s->voiceChannel[v] != c) continue;
        if (s->voiceRendered[v])
            s->voices[v].panInto(s->voiceBlocks[v], channel, n);
        else
            s->voices[v].render(n, voiceBuffers);
    }
    if (c == speechChannel) speechOf(s).process(channel, n);
}

// Mixes the given channels and runs their strips up to the sends, stage by
// stage, the DC filters and bass boosts of all of them together in vector
// lanes. A channel
// that reads the aux buses comes alone, once every channel before it has sent.
void renderChannels(SynthInstance* s, const int32_t* channels, int32_t count, int32_t n,
                    const VoiceBuffers& voiceBuffers, const StripBuffers& stripBuffers) {
    StripBuffers buffers = stripBuffers;
    VoiceBuffers voices = voiceBuffers;
    DcJob jobs[synthChannelCount] = {};
    BassBoostJob boosts[synthChannelCount] = {};
    int32_t boostCount = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t c = channels[k];
        voices.channelBuffer = s->channelBuffers[c];
        mixChannel(s, c, n, voices);
        buffers.channelBuffer = s->channelBuffers[c];
        s->channelStrips[c].returnBuses(n, buffers);
        jobs[k] = {&s->channelStrips[c].dcIn, s->channelBuffers[c], s->channelBuffers[c]};
    }
    if (count == 1) {
        // One channel alone has no lanes to share: its DC filter, compressor
        // and bass boost go frame by frame in one pass instead.
        ChannelStrip& strip = s->channelStrips[channels[0]];
        strip.compressor.processBetween(s->channelBuffers[channels[0]], n, strip.dcIn, strip.bassBoost);
    } else {
        processStereoDcJobs(jobs, count, n);
        CompressorJob compressors[synthChannelCount];
        for (int32_t k = 0; k < count; ++k) {
            const int32_t c = channels[k];
            compressors[k] = {&s->channelStrips[c].compressor, s->channelBuffers[c]};
            if (s->channelStrips[c].bassBoost.amount != 0)
                boosts[boostCount++] = {&s->channelStrips[c].bassBoost, s->channelBuffers[c]};
        }
        processCompressorJobs(compressors, count, n);
        processBassBoostJobs(boosts, boostCount, n);
    }
    if (count == 1) {
        // Alone, the output DC filter runs inside the modulated delay's loop.
        buffers.channelBuffer = s->channelBuffers[channels[0]];
        s->channelStrips[channels[0]].processMiddle(n, buffers);
        s->channelStrips[channels[0]].processBack(n, buffers);
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        const int32_t c = channels[k];
        buffers.channelBuffer = s->channelBuffers[c];
        s->channelStrips[c].processMiddle(n, buffers);
        jobs[k] = {&s->channelStrips[c].dcOut, s->channelBuffers[c], s->channelBuffers[c]};
    }
    processStereoDcJobs(jobs, count, n);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t c = channels[k];
        buffers.channelBuffer = s->channelBuffers[c];
        s->channelStrips[c].processEnd(n, buffers);
    }
}

// The master DC filter and the low and high cut, frame by frame in one pass,
// both sides as one pair, each doing exactly its own work on the frame, so
// that their chains overlap instead of running one block after the other.
void masterFilters(SynthInstance* s, int32_t n) {
    float* mix = s->mixBuffer;
    DcFilter& dc = s->masterDcFilter;
    MasterCut& cut = s->masterCut;
    DcFilter::Sides sides = dc.sides();
    const float lowCoefficient = cut.lowCutCoefficient, highCoefficient = cut.highCutCoefficient;
    SidePair low = sidePair(cut.lowCutLeft, cut.lowCutRight),
             high = sidePair(cut.highCutLeft, cut.highCutRight);
    for (int32_t i = 0; i < n; ++i) {
        const SidePair x = sides.step(loadFrame(mix, i));
        storeFrame(mix, i, masterCutStep(x, low, lowCoefficient, high, highCoefficient));
    }
    dc.keep(sides);
    cut.lowCutLeft = low[0];
    cut.lowCutRight = low[1];
    cut.highCutLeft = high[0];
    cut.highCutRight = high[1];
}

void renderBlock(SynthInstance* s, int32_t n) {
    clear(s->mixBuffer, 2 * n);
    clear(s->reverbSend, n);
    clear(s->delaySend, n);
    clear(s->auxBus1, 2 * n);
    clear(s->auxBus2, 2 * n);

    const VoiceBuffers voiceBuffers{s->voiceBuffer(), s->filterBuffer(), nullptr, s->auxBus1, s->auxBus2};
    const StripBuffers stripBuffers{nullptr,      s->mixBuffer, s->reverbSend,
                                    s->delaySend, s->auxBus1,   s->auxBus2};

    renderVoiceBlocks(s, n);

    bool active[synthChannelCount] = {};
    bool readsBuses[synthChannelCount] = {};
    for (int32_t v = 0; v < synthVoiceCount; ++v) {
        const int32_t c = s->voiceChannel[v];
        if (c < 0) continue;
        active[c] = true;
        if (!s->voiceRendered[v]) readsBuses[c] = true;
    }

    // Every sounding channel that reads no aux bus (through its returns or a
    // voice) depends on nothing but its own voices: these go through their
    // strips together first. Then, in channel order, each channel that reads
    // the buses runs alone, after the sends of all channels before it, and
    // every channel sends, so the buses and the mix add up in the same order.
    int32_t independent[synthChannelCount];
    int32_t count = 0;
    for (int32_t c = 0; c < synthChannelCount; ++c) {
        if (!active[c]) {
            // A silent channel costs nothing: its effects keep their state
            // until a voice plays on it again.
            s->channelLevels[c][0] = 0.0f;
            s->channelLevels[c][1] = 0.0f;
            continue;
        }
        readsBuses[c] = readsBuses[c] || s->channelStrips[c].readsBuses();
        if (!readsBuses[c]) independent[count++] = c;
    }
    renderChannels(s, independent, count, n, voiceBuffers, stripBuffers);
    StripBuffers buffers = stripBuffers;
    for (int32_t c = 0; c < synthChannelCount; ++c) {
        if (!active[c]) continue;
        if (readsBuses[c]) renderChannels(s, &c, 1, n, voiceBuffers, stripBuffers);
        buffers.channelBuffer = s->channelBuffers[c];
        s->channelStrips[c].sendOut(n, buffers);
    }

    // The channel meters, all together: each buffer holds its channel's
    // final block until the next one.
    LevelJob levels[synthChannelCount];
    count = 0;
    for (int32_t c = 0; c < synthChannelCount; ++c)
        if (active[c]) levels[count++] = {s->channelBuffers[c], s->channelLevels[c]};
    processLevelJobs(levels, count, n, s->meterMode);

    s->reverb.process(s->reverbSend, s->mixBuffer, n);
    s->globalDelay.processSend(s->delaySend, s->mixBuffer, n);
    masterFilters(s, n);
    s->masterCompressor.process(s->mixBuffer, n);
    stereoLevels(s->meterMode, s->mixBuffer, n, s->masterLevels);
}

} // namespace

// ---- Operations ------------------------------------------------------------

void synthInit(SynthInstance* s, const uint8_t* patchBank, int32_t sampleRate) {
    std::memset(static_cast<void*>(s), 0, sizeof(SynthInstance));
    // Beyond these bounds a block would overrun the block buffers or be
    // empty, which would leave synthRender waiting for frames for ever.
    if (sampleRate < 1) sampleRate = 1;
    if (sampleRate > synthMaxSampleRate) sampleRate = synthMaxSampleRate;
    s->sampleRate = sampleRate;
    s->rates = RateConstants::forRate(sampleRate);
    s->patchBank = patchBank;
    for (int32_t v = 0; v < synthVoiceCount; ++v) {
        s->voiceChannel[v] = -1;
        s->voices[v].setRate(s->rates);
        s->voices[v].reset();
    }
    for (int32_t c = 0; c < synthChannelCount; ++c) {
        s->channelControls[c].controllers[6] = 127;
        ChannelStrip& strip = s->channelStrips[c];
        strip.modDelay.attach(s->channelDelayLines[c][0], s->channelDelayLines[c][1], channelDelayLength - 1);
        strip.setRate(s->rates);
        strip.reset();
    }
    s->reverb.setRate(s->rates);
    s->reverb.reset();
    s->globalDelay.attach(s->globalDelayLines[0], s->globalDelayLines[1], globalDelayLength - 1);
    s->globalDelay.setRate(s->rates);
    s->globalDelay.reset();
    speechOf(s).init(sampleRate);
    s->masterCompressor.reset();
    s->masterDcFilter.setRate(s->rates);
    s->masterDcFilter.reset();
}

void synthSetGlobals(SynthInstance* s, const uint8_t* params22) {
    for (int32_t i = 0; i < globalbyte::count; ++i) s->globalParams[i] = static_cast<float>(params22[i]);
    const float* g = s->globalParams;
    s->reverb.setParams(g + globalbyte::reverb);
    s->globalDelay.setParams(g + globalbyte::delay);
    s->masterCompressor.setParams(g + globalbyte::compressor);
    s->masterCut.setParams(g[globalbyte::masterLowCut], g[globalbyte::masterHighCut]);
}

static_assert(speechExact == speech::speechClarityExact && speechClear == speech::speechClarityClear,
              "the engine's speech modes are the speech synthesizer's");

void synthSetSpeechClarity(SynthInstance* s, int32_t mode) {
    speechOf(s).clarity = mode == speechClear ? speech::speechClarityClear : speech::speechClarityExact;
}

void synthSetSpeechTexts(SynthInstance* s, const char* const* textTable) {
    speechOf(s).setTexts(textTable);
}

void synthSetPatchBank(SynthInstance* s, const uint8_t* patchBank) {
    s->patchBank = patchBank;
}

void synthProcessEvents(SynthInstance* s, const uint8_t* stream) {
    FpModeGuard guard;
    const uint8_t* p = stream;
    for (;;) {
        if (*p >= 0x80) {
            if (*p == endOfStream) break;
            s->runningStatus = *p++;
        }
        if (s->runningStatus < 0x80) break;
        p = handleMessage(s, s->runningStatus, p);
    }
}

void synthRender(SynthInstance* s, float* out, int32_t frames, float* right, int32_t add) {
    FpModeGuard guard;
    const int32_t blockLength = s->rates.blockLength;
    while (frames > 0) {
        if (s->blockFramesLeft == 0) {
            controlWork(s);
            s->blockFramesLeft = blockLength;
            renderBlock(s, blockLength);
        }
        const int32_t m = frames < s->blockFramesLeft ? frames : s->blockFramesLeft;
        const float* from = s->mixBuffer + 2 * (blockLength - s->blockFramesLeft);
        if (right == nullptr) {
            if (add == 0)
                for (int32_t i = 0; i < 2 * m; ++i) out[i] = from[i];
            else
                for (int32_t i = 0; i < 2 * m; ++i) out[i] += from[i];
            out += 2 * m;
        } else {
            if (add == 0) {
                for (int32_t i = 0; i < m; ++i) {
                    out[i] = from[2 * i];
                    right[i] = from[2 * i + 1];
                }
            } else {
                for (int32_t i = 0; i < m; ++i) {
                    out[i] += from[2 * i];
                    right[i] += from[2 * i + 1];
                }
            }
            out += m;
            right += m;
        }
        frames -= m;
        s->blockFramesLeft -= m;
    }
}

void synthSetMeterMode(SynthInstance* s, int32_t mode) {
    s->meterMode = mode;
}

void synthGetChannelLevels(const SynthInstance* s, int32_t channel, float* left, float* right) {
    *left = s->channelLevels[channel][0];
    *right = s->channelLevels[channel][1];
}

void synthGetMasterLevels(const SynthInstance* s, float* left, float* right) {
    *left = s->masterLevels[0];
    *right = s->masterLevels[1];
}

void synthGetVoiceCounts(const SynthInstance* s, int32_t* counts17) {
    for (int32_t i = 0; i < 17; ++i) counts17[i] = 0;
    for (int32_t v = 0; v < synthVoiceCount; ++v) {
        const int32_t channel = s->voiceChannel[v];
        if (channel < 0) continue;
        ++counts17[channel];
        ++counts17[16];
    }
}

void synthGetPrograms(const SynthInstance* s, int32_t* programs16) {
    for (int32_t c = 0; c < synthChannelCount; ++c) programs16[c] = s->channelControls[c].program;
}

size_t synthInstanceSize() {
    return sizeof(SynthInstance);
}

int32_t synthBlockLength(const SynthInstance* s) {
    return s->rates.blockLength;
}

void* synthSpeechState(SynthInstance* s) {
    return s->speechState;
}

} // namespace synth
