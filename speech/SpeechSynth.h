// The formant speech filter of channel 16.
//
// It has no voice of its own: the channel's synthesizer voices are the voiced
// excitation, and together with two noise sources they pass through seven
// parallel two-pole resonators whose settings follow a phonetic text. tick()
// runs once per block: it reads the text, steps through the elements of each
// phoneme and computes the target settings, gliding from the previous element
// to the current one with a curve bent by the two elements' weights.
// process() runs per sample on the channel's buffer and moves the settings in
// use linearly to the target over the block, so the coefficients change
// smoothly even though the exponentials and cosines run only at the block rate.
//
// Texts are zero-terminated strings: an optional repeat count and a phoneme
// name per item, "!" waits for the channel's next note on, "_" for its next
// note off, unknown characters play silence, and the text loops at its end.
//
// The state is plain data: the engine places it in a zeroed area and calls
// init() with its rate. Resonator k always runs on the coefficient triple k of
// `current`, and the output resonator on outputCoefs; the link is by position,
// so nothing in the state points into itself. The element tables are shared,
// read-only data, built once.
#pragma once

#include "speech/SpeechTables.h"

#include <cstdint>

struct ResonatorCoefs {
    float a;
    float b;
    float c;
};

// Two-pole resonator memory; the coefficients are passed in by position.
struct Resonator {
    float y1;
    float y2;

    float step(const ResonatorCoefs& k, float x) {
        const float y = k.a * x + k.b * y1 + k.c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

inline constexpr int32_t speechResonatorCount = 7;
// Values of `clarity`: the speech as designed, or the clear mode, which glides
// into and out of consonants and plays the elements of clearElementChanges.
inline constexpr int32_t speechClarityExact = 0;
inline constexpr int32_t speechClarityClear = 1;
// The speech synthesizer speaks the first 64 texts of the player's table.
inline constexpr int32_t spokenTextCount = 64;

// The 25 values that glide per sample.
struct SpeechParams {
    ResonatorCoefs resonators[speechResonatorCount]; // 0 nasal, 1 to 3 formants, 4 to 6 fixed highs
    float voiceGain;
    float aspirationGain;
    float fricationGain;
    float bypassGain;
};

struct SpeechSynth {
    SpeechParams current;
    SpeechParams target;
    Resonator resonators[speechResonatorCount];
    float lastVoiced;
    const char* texts[spokenTextCount];
    float formantShift;
    int32_t stepTicks;
    uint32_t noiseSeed;
    float noiseState;
    int32_t tickCount;
    int32_t slot;
    int32_t stepsLeft;
    int32_t phoneme;
    int32_t repeat;
    float stepScale;
    const char* textStart;
    const char* textPos; // null keeps the speech idle
    int32_t prevElement;
    int32_t curElement;
    int32_t waitNoteOn;
    int32_t waitNoteOff;
    float dcTrack1;
    float dcTrack2;
    Resonator outputResonator;
    int32_t clarity; // speechClarityExact (0 after the engine clears the state) or speechClarityClear

    float twoPiOverRate; // from the rate given to init
    float minusPiOverRate;
    ResonatorCoefs outputCoefs;

    // The starting state at `rate` samples per second.
    void init(int32_t rate);
    void reset();
    // Copies the first 64 addresses of the caller's table (null table: all null).
    void setTexts(const char* const* table);
    void noteOn();
    void noteOff();
    // Controller 4: below 63 selects a text, 64 to 127 sets the ticks per step;
    // controller 5: formant shift. Others are ignored.
    void control(int32_t number, int32_t value);
    void tick();
    // buffer holds n interleaved stereo frames; the result replaces both sides.
    void process(float* stereo, int32_t n);

    // The settings of an element row gliding from row `from` (x = 1) to row `cur` (x = 0),
    // from the table of the mode in force.
    SpeechParams speechParams(int32_t cur, int32_t from, float x) const;
    const float* elementRow(int32_t row) const;
    ResonatorCoefs resonatorCoefs(float frequency, float bandwidth, float gain) const;
    static float levelGain(float level);

  private:
    float noise();
    void readItem();
    void glide();
};

static_assert(sizeof(SpeechSynth) <= 65536, "the speech state must fit the engine's reserved area");
