#include "player/SongPlayer.h"

#include "synth/Synth.h"

#include <cstring>

namespace {

// Holds the lock of the thread that renders, if one was shared, for a scope.
struct SharedLockScope {
    const SharedLock& shared;
    explicit SharedLockScope(const SharedLock& s) : shared(s) {
        if (shared.lock) shared.lock();
    }
    ~SharedLockScope() {
        if (shared.unlock) shared.unlock();
    }
    SharedLockScope(const SharedLockScope&) = delete;
    SharedLockScope& operator=(const SharedLockScope&) = delete;
};

} // namespace

uint32_t ticksToSamples(uint32_t currentTick, uint32_t nextEventTick, uint64_t tempoFactor, uint32_t divisor,
                        uint32_t& remainderAccumulator) {
    uint32_t ticks = nextEventTick - currentTick;
    if (divisor == 0) return 0; // no image makes this: ticksPerBeat is at least 1
    // ticks * tempoFactor can take 74 bits; split the factor by the divisor
    // so that every partial product fits in 64:
    // ticks * (a * d + b) / d = ticks * a + (ticks * b) / d, with b < d < 2^32.
    const uint64_t a = tempoFactor / divisor;
    const uint64_t b = tempoFactor % divisor;
    const uint64_t low = uint64_t(ticks) * b;
    uint64_t quotient = low / divisor;
    const uint32_t rest = static_cast<uint32_t>(low % divisor);
    // With a of 2^32 or more any gap is longer than the longest count; below
    // that the product fits in 64 bits.
    if (ticks != 0 && a > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    quotient += uint64_t(ticks) * a;
    uint32_t before = remainderAccumulator;
    remainderAccumulator = before + rest;
    if (remainderAccumulator < before) ++quotient;
    // A gap longer than 2^32 frames (over a day) is held at the longest count.
    return quotient > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(quotient);
}

void SongPlayer::shareLock(void (*lock)(), void (*unlock)()) {
    renderLock = {lock, unlock};
}

bool SongPlayer::open(const uint8_t* image, uint32_t rate) {
    SharedLockScope guard(renderLock);
    if (ready) close();
    sampleRate = rate;
    SongIndex walked{};
    if (!image || !loadTrustedSongIndex(image, walked)) return false;
    index = walked;
    return finishOpen();
}

bool SongPlayer::openChecked(const uint8_t* image, size_t size, uint32_t rate, std::string* error) {
    SharedLockScope guard(renderLock);
    if (ready) close();
    sampleRate = rate;
    SongIndex walked{};
    if (!image || !loadSongIndex(image, size, walked, error)) return false;
    index = walked;
    return finishOpen();
}

// The walk starts from an empty index, so text entries past the image's own
// texts are null rather than left pointing into a previously opened image.
bool SongPlayer::finishOpen() {
    if (synthInstanceSize() > synthAreaSize) return false;
    reset();
    ready = true;
    return true;
}

void SongPlayer::close() {
    SharedLockScope guard(renderLock);
    if (!ready) return;
    if (state != PlayState::Stopped) stop(0);
    ready = false;
}

void SongPlayer::reset() {
    sequencer.setSink(deliverEvents, this);
    sequencer.resetSequencer(index, sampleRate);
    remainderAccumulator = 0;
    if (sampleRate != 0) {
        synthInit(synth(), index.patchBank, static_cast<int32_t>(sampleRate));
        synthSetGlobals(synth(), index.globalParams);
        synthSetSpeechClarity(synth(), speechClarity(index));
        synthSetSpeechTexts(synth(), index.speechTexts.texts);
    }
}

void SongPlayer::deliverEvents(void* context, const uint8_t* stream, size_t) {
    auto* player = static_cast<SongPlayer*>(context);
    synthProcessEvents(player->synth(), stream);
}

void SongPlayer::step() {
    if (state != PlayState::Playing) return;
    sequencer.sequencerStep();
    if (sequencer.songEnded) state = PlayState::Ended;
}

uint32_t SongPlayer::nextGap() {
    if (state != PlayState::Playing) return songEndedMarker;
    return ticksToSamples(sequencer.currentTick, sequencer.nextEventTick, sequencer.tempoFactor,
                          index.tickDivisor, remainderAccumulator);
}

uint32_t SongPlayer::timeToFrames(int32_t time) const {
    int32_t units = static_cast<int32_t>(timeUnitsPerSecond);
    if (units == 0) return 0; // a host that never set its time unit
    int64_t frames = int64_t(time) * int64_t(static_cast<int32_t>(sampleRate)) / int64_t(units);
    return static_cast<uint32_t>(static_cast<int32_t>(frames));
}

void SongPlayer::stop(int32_t fadeTime) {
    SharedLockScope guard(renderLock);
    if (!ready) return;
    if (fadeTime == 0) {
        state = PlayState::Stopped;
        return;
    }
    fadeStep = gain / static_cast<float>(timeToFrames(fadeTime));
}

void SongPlayer::play(int32_t startTime) {
    SharedLockScope guard(renderLock);
    if (!ready || sampleRate == 0) return;
    stop(0);
    reset();
    ready = false;
    uint32_t target = timeToFrames(startTime);
    state = PlayState::Playing;
    samplesToNextEvent = 0;
    remainderAccumulator = 0;
    // In 64 bits: gaps of up to 2^32 - 1 frames would wrap a 32-bit sum and
    // run the seek past its target.
    uint64_t elapsed = 0;
    while (elapsed + samplesToNextEvent < target) {
        if (state != PlayState::Playing) break;
        elapsed += samplesToNextEvent;
        step();
        samplesToNextEvent = nextGap();
    }
    samplesToNextEvent = static_cast<uint32_t>(samplesToNextEvent + elapsed - target);
    gain = 1.0f;
    fadeStep = 0.0f;
    ready = true;
}

void SongPlayer::render(float* buffer, uint32_t frames, bool add) {
    if (!buffer) return;
    const int32_t addFlag = add ? 1 : 0;
    if (ready && state == PlayState::Playing) {
        uint32_t remaining = frames;
        float* write = buffer;
        while (remaining != 0) {
            uint32_t k = remaining < samplesToNextEvent ? remaining : samplesToNextEvent;
            if (k != 0) {
                synthRender(synth(), write, static_cast<int32_t>(k), nullptr, addFlag);
                remaining -= k;
                samplesToNextEvent -= k;
                write += 2 * size_t(k);
            }
            if (samplesToNextEvent == 0) {
                step();
                samplesToNextEvent = nextGap();
            }
        }
    } else if (ready && state == PlayState::Ended) {
        synthRender(synth(), buffer, static_cast<int32_t>(frames), nullptr, addFlag);
    } else if (!add) {
        std::memset(buffer, 0, 2 * size_t(frames) * sizeof(float));
    }

    if (fadeStep != 0.0f) {
        for (uint32_t i = 0; i < frames; ++i) {
            buffer[2 * i] *= gain;
            buffer[2 * i + 1] *= gain;
            gain = gain - fadeStep;
            if (gain < 0.0f) gain = 0.0f;
        }
        if (gain == 0.0f) stop(0);
    }
}

void playerRenderCallback(void* context, float* buffer, uint32_t frames) {
    static_cast<SongPlayer*>(context)->render(buffer, frames, false);
}
