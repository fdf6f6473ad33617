// The song player: turns a song image into audio on request.
//
// It owns the synthesizer's 3 MiB work area, the index of the open image and
// the sequencer. Asked for frames, it renders them in pieces that end exactly
// where the next sequencer step is due, so every message reaches the
// synthesizer at its own frame; a step due on the last frame of a request is
// made before render returns. Playback starts from any time (play seeks by
// stepping without rendering) and stops at once or with a linear fade.
//
// When render runs on another thread (the audio output's feeder, inside the
// output's lock), the caller shares that thread's lock with shareLock; open,
// play, stop and close then take it, so a render call sees the player either
// before or after each of them, never half way. Offline, on one thread, the
// player takes no lock and needs no audio output.
#pragma once

#include "player/Sequencer.h"
#include "player/SongImage.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct SynthInstance;

enum class PlayState : int32_t { Stopped = 0, Ended = 1, Playing = 2 };

// Frames for the gap from `currentTick` to `nextEventTick` at `tempoFactor`
// (samples per beat x 10000) over `divisor` (ticksPerBeat x 10000). The
// division's rest goes into `remainderAccumulator`, which is never reduced:
// a frame is added only when the accumulated rests carry past 2^32.
uint32_t ticksToSamples(uint32_t currentTick, uint32_t nextEventTick, uint64_t tempoFactor, uint32_t divisor,
                        uint32_t& remainderAccumulator);

// A lock's two halves, as plain functions (the audio output's are static).
struct SharedLock {
    void (*lock)() = nullptr;
    void (*unlock)() = nullptr;
};

struct SongPlayer {
    static constexpr size_t synthAreaSize = 3 * 1024 * 1024;
    static constexpr uint32_t songEndedMarker = 0xFFFFFFFF;

    alignas(64) uint8_t synthArea[synthAreaSize];
    uint32_t timeUnitsPerSecond = 1000;
    bool ready = false;
    SongIndex index{};
    uint32_t sampleRate = 0;
    Sequencer sequencer;
    PlayState state = PlayState::Stopped;
    uint32_t samplesToNextEvent = 0;
    uint32_t remainderAccumulator = 0;
    float gain = 1.0f;
    float fadeStep = 0.0f;
    SharedLock renderLock;

    // The lock under which another thread calls render; null halves: none.
    void shareLock(void (*lock)(), void (*unlock)());

    // Opens an image the program trusts (the built-in one). Closes an open
    // image first. False when the image is refused; the player is then not
    // ready. The image must stay in place, unchanged, while it is open.
    bool open(const uint8_t* image, uint32_t rate);

    // Opens an image from outside through the checked walk; a refusal
    // leaves one line in `error`.
    bool openChecked(const uint8_t* image, size_t size, uint32_t rate, std::string* error);

    void close();

    // Restarts from `startTime` (in 1 / timeUnitsPerSecond seconds) with a
    // freshly initialised synthesizer.
    void play(int32_t startTime);

    // 0 stops at once; otherwise the output fades linearly to silence over
    // that time and then stops.
    void stop(int32_t fadeTime);

    // Renders `frames` interleaved stereo frames into `buffer`, overwriting it
    // or, with `add`, adding to it.
    void render(float* buffer, uint32_t frames, bool add);

    SynthInstance* synth() { return reinterpret_cast<SynthInstance*>(synthArea); }

  private:
    bool finishOpen();
    void reset();
    void step();
    uint32_t nextGap();
    uint32_t timeToFrames(int32_t time) const;
    static void deliverEvents(void* context, const uint8_t* stream, size_t size);
};

// The audio output's callback: render on the player given as context, overwriting.
void playerRenderCallback(void* context, float* buffer, uint32_t frames);
