#include "speech/SpeechSynth.h"

#include "dsp/Numeric.h"

namespace speech {

using namespace dsp;

namespace {

// What a selected null text speaks: the silence phoneme, over and over.
const char emptyText[] = "";

// Caps the repeat count read from a text, so that the element's length in
// ticks stays far inside 32 bits whatever a song's text holds.
constexpr int32_t maxRepeat = 1000000;

// Fixed frequencies and bandwidths of the three upper resonators without a
// column of their own.
constexpr float fixedHighFrequency[3] = {3200.0f, 4000.0f, 6000.0f};
constexpr float fixedHighBandwidth[3] = {200.0f, 500.0f, 800.0f};
constexpr float nasalBandwidth = 100.0f;

// Both high-pass trackers of the output follow the signal at this rate.
constexpr float dcTrackRate = 0.012f;

// Four floats side by side, one value of the loop per lane.
typedef float Lanes __attribute__((vector_size(16)));

// One field of resonators first .. first + 3, and of 0 and 1 (upper lanes 0).
Lanes lanes(const ResonatorCoefs* k, int32_t first, float ResonatorCoefs::*field) {
    return Lanes{k[first].*field, k[first + 1].*field, k[first + 2].*field, k[first + 3].*field};
}
Lanes lanes2(const ResonatorCoefs* k, float ResonatorCoefs::*field) {
    return Lanes{k[0].*field, k[1].*field, 0.0f, 0.0f};
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The element rows of both modes: the clear mode's are the exact ones with
// its rules and clearElementChanges applied.
struct ElementTables {
    float exact[elementRowCount][elementColumnCount];
    float clear[elementRowCount][elementColumnCount];
};

const ElementTables& elementTables() {
    static const ElementTables tables = [] {
        ElementTables t{};
        expandElementTable(t.exact);
        makeClearElementTable(t.exact, t.clear);
        return t;
    }();
    return tables;
}

} // namespace

ResonatorCoefs SpeechSynth::resonatorCoefs(float frequency, float bandwidth, float gain) const {
    // The exponential and the cosine are evaluated accurately and rounded once;
    // everything else stays in single precision like the audio path.
    const float radius = static_cast<float>(exactExp(static_cast<double>(bandwidth * minusPiOverRate)));
    const float cosine = static_cast<float>(exactCos(static_cast<double>(frequency * twoPiOverRate)));
    ResonatorCoefs k;
    k.c = -(radius * radius);
    k.b = 2.0f * radius * cosine;
    k.a = (1.0f - k.b - k.c) * gain; // exactly `gain` at 0 Hz
    return k;
}

float SpeechSynth::levelGain(float level) {
    return power(2.0f, (level - 70.0f) * 0.16666667f);
}

const float* SpeechSynth::elementRow(int32_t row) const {
    const ElementTables& tables = elementTables();
    return clarity == speechClarityClear ? tables.clear[row] : tables.exact[row];
}

SpeechParams SpeechSynth::speechParams(int32_t cur, int32_t from, float x) const {
    const float* c = elementRow(cur);
    const float* f = elementRow(from);
    float v[elementColumnCount];
    for (int32_t j = 0; j < elementColumnCount; ++j) v[j] = c[j] + (f[j] - c[j]) * x;

    using C = ElementColumn;
    SpeechParams p;
    p.resonators[0] =
        resonatorCoefs(v[C::fNasal] * formantShift, nasalBandwidth, levelGain(v[C::levelNasal]));
    p.resonators[1] = resonatorCoefs(v[C::f1] * formantShift, v[C::b1], levelGain(v[C::level1]));
    p.resonators[2] = resonatorCoefs(v[C::f2] * formantShift, v[C::b2], levelGain(v[C::level2]));
    p.resonators[3] = resonatorCoefs(v[C::f3] * formantShift, v[C::b3], levelGain(v[C::level3]));
    const float highLevels[3] = {v[C::level4], v[C::levelHigh], v[C::levelHigh]};
    for (int32_t k = 0; k < 3; ++k)
        p.resonators[4 + k] = resonatorCoefs(fixedHighFrequency[k] * formantShift, fixedHighBandwidth[k],
                                             levelGain(highLevels[k]));
    p.voiceGain = levelGain(v[C::voiceLevel]);
    p.aspirationGain = levelGain(v[C::aspirationLevel]);
    p.fricationGain = levelGain(v[C::fricationLevel]);
    p.bypassGain = levelGain(v[C::bypassLevel]);
    return p;
}

void SpeechSynth::init(int32_t rate) {
    const double r = static_cast<double>(static_cast<uint32_t>(rate));
    twoPiOverRate = static_cast<float>(2.0 * exactPi / r);
    minusPiOverRate = static_cast<float>(-exactPi / r);
    reset(); // formantShift is still 0 here: every frequency of this reset is 0 Hz
    formantShift = 1.0f;
    stepTicks = 3;
    textStart = textPos = texts[0] ? texts[0] : emptyText;
    lastVoiced = 0.0f;
    outputCoefs = resonatorCoefs(12000.0f, 4000.0f, 2.0f);
}

void SpeechSynth::reset() {
    current = speechParams(silenceElement, silenceElement, 0.0f);
    target = current;
    curElement = prevElement = silenceElement;
    slot = 4; // past the last slot: the next element start reads the text
}

void SpeechSynth::setTexts(const char* const* table) {
    for (int32_t i = 0; i < spokenTextCount; ++i) texts[i] = table ? table[i] : nullptr;
    textStart = textPos = texts[0];
}

void SpeechSynth::noteOn() {
    waitNoteOn = 0;
}

void SpeechSynth::noteOff() {
    waitNoteOff = 0;
}

void SpeechSynth::control(int32_t number, int32_t value) {
    if (value < 0 || value > 127) return; // controller values are 7-bit
    if (number == 4) {
        if (value < 63) {
            reset();
            textStart = textPos = texts[value] ? texts[value] : emptyText;
        } else if (value > 63) {
            stepTicks = value - 63;
        }
        // 63 would mean zero ticks per step, which has no length to glide
        // over: the rate in force stays.
    } else if (number == 5) {
        formantShift = power(2.0f, static_cast<float>(value - 64) / 128.0f);
    }
}

// Reads the next item at textPos into phoneme, repeat and slot (digits, then a
// name or one character of silence). Never moves past the terminator.
void SpeechSynth::readItem() {
    repeat = 0;
    while (isDigit(*textPos)) {
        repeat = repeat * 10 + (*textPos - '0');
        if (repeat > maxRepeat) repeat = maxRepeat;
        ++textPos;
    }
    if (repeat == 0) repeat = 1;
    int32_t length = 0;
    const int32_t entry = phonemeLookup(textPos, &length);
    if (entry >= 0) {
        phoneme = entry;
        textPos += length;
    } else {
        phoneme = silencePhoneme;
        // Digits at the very end of a text leave us on the terminator: stay on
        // it so the next item loops instead of reading beyond the text.
        if (*textPos != 0) ++textPos;
    }
    slot = 0;
}

void SpeechSynth::tick() {
    if (waitNoteOff || waitNoteOn || textPos == nullptr) return;

    if (tickCount <= 0) {
        tickCount = stepTicks;
        if (stepsLeft > 0) {
            stepsLeft -= 1;
        } else {
            slot += 1;
            if (!(slot < 4 && phonemeTable[phoneme].elements[slot] != -1)) {
                const char c = *textPos;
                if (c == 0) {
                    // Loop to the start; the first step of the new round lasts one tick.
                    textPos = textStart;
                    repeat = 1;
                    tickCount = 1;
                    phoneme = silencePhoneme;
                    slot = 0;
                    const char first = *textPos;
                    if (first != 0 && first != '!' && first != '_') readItem();
                } else if (c == '!' || c == '_') {
                    if (c == '!')
                        waitNoteOn = 1;
                    else
                        waitNoteOff = 1;
                    ++textPos;
                    stepsLeft = 0;
                    tickCount = 0;
                    return;
                } else {
                    readItem();
                }
            }
            // Start the element in this slot.
            prevElement = curElement;
            curElement = phonemeTable[phoneme].elements[slot];
            int32_t steps =
                roundToInt(static_cast<float>(repeat) * elementRow(curElement)[ElementColumn::duration]);
            if (steps == 0) steps = 1;
            stepScale = 1.0f / static_cast<float>(steps * stepTicks);
            stepsLeft = steps - 1;
        }
    }

    tickCount -= 1;
    glide();
}

namespace {

// An element that makes no sound at all: no voice and no noise.
bool isSilent(const float* row) {
    using C = ElementColumn;
    return row[C::voiceLevel] <= 0.0f && row[C::aspirationLevel] <= 0.0f && row[C::fricationLevel] <= 0.0f;
}

} // namespace

// Sets the target for the tick: base runs from just under 1 at the element's
// first tick to 0 at its last, and the weights bend it.
void SpeechSynth::glide() {
    const int32_t position = stepsLeft * stepTicks + tickCount;
    const float base = static_cast<float>(position) * stepScale;
    const float* fromRow = elementRow(prevElement);
    const float* curRow = elementRow(curElement);
    const float fromWeight = fromRow[ElementColumn::weight];
    const float curWeight = curRow[ElementColumn::weight];
    const float x = base == 0.0f ? 0.0f : power(base, fromWeight / curWeight);
    int32_t from = prevElement;
    const float weightGap = curWeight - fromWeight;
    if (weightGap > 8.0f || weightGap < -8.0f) {
        // Too different to glide, in the exact mode. The clear mode glides
        // out of every element that sounds into the next and back, so that
        // vowels start and end on the formants of their consonants; only
        // silence still starts or ends without a glide.
        if (clarity != speechClarityClear || isSilent(fromRow) || isSilent(curRow)) from = curElement;
    }
    target = speechParams(curElement, from, x);
}

float SpeechSynth::noise() {
    noiseSeed = lcgNext(noiseSeed);
    noiseState = bipolarFromSeed(noiseSeed) + 0.75f * noiseState;
    return 0.25f * noiseState;
}

void SpeechSynth::process(float* stereo, int32_t n) {
    if (n <= 0) return;

    const float perFrame = 1.0f / static_cast<float>(static_cast<uint32_t>(n));
    SpeechParams delta;
    for (int32_t k = 0; k < speechResonatorCount; ++k) {
        delta.resonators[k].a = (target.resonators[k].a - current.resonators[k].a) * perFrame;
        delta.resonators[k].b = (target.resonators[k].b - current.resonators[k].b) * perFrame;
        delta.resonators[k].c = (target.resonators[k].c - current.resonators[k].c) * perFrame;
    }
    delta.voiceGain = (target.voiceGain - current.voiceGain) * perFrame;
    delta.aspirationGain = (target.aspirationGain - current.aspirationGain) * perFrame;
    delta.fricationGain = (target.fricationGain - current.fricationGain) * perFrame;
    delta.bypassGain = (target.bypassGain - current.bypassGain) * perFrame;

    // The loop keeps the gliding values and the resonators' memories in
    // vectors, each lane doing exactly its value's or resonator's
    // operations: resonators 2 to 5 side by side (all hear u), 0 and 1 in
    // the low lanes of another (both hear v), 6 alone, and the four gains.
    ResonatorCoefs* k = current.resonators;
    const ResonatorCoefs* dk = delta.resonators;
    Lanes au = lanes(k, 2, &ResonatorCoefs::a), bu = lanes(k, 2, &ResonatorCoefs::b),
          cu = lanes(k, 2, &ResonatorCoefs::c);
    const Lanes dau = lanes(dk, 2, &ResonatorCoefs::a), dbu = lanes(dk, 2, &ResonatorCoefs::b),
                dcu = lanes(dk, 2, &ResonatorCoefs::c);
    Lanes av = lanes2(k, &ResonatorCoefs::a), bv = lanes2(k, &ResonatorCoefs::b),
          cv = lanes2(k, &ResonatorCoefs::c);
    const Lanes dav = lanes2(dk, &ResonatorCoefs::a), dbv = lanes2(dk, &ResonatorCoefs::b),
                dcv = lanes2(dk, &ResonatorCoefs::c);
    Lanes gains{current.voiceGain, current.aspirationGain, current.fricationGain, current.bypassGain};
    const Lanes dGains{delta.voiceGain, delta.aspirationGain, delta.fricationGain, delta.bypassGain};
    Lanes y1u{resonators[2].y1, resonators[3].y1, resonators[4].y1, resonators[5].y1},
        y2u{resonators[2].y2, resonators[3].y2, resonators[4].y2, resonators[5].y2};
    Lanes y1v{resonators[0].y1, resonators[1].y1, 0.0f, 0.0f},
        y2v{resonators[0].y2, resonators[1].y2, 0.0f, 0.0f};
    ResonatorCoefs k6 = k[6];
    const ResonatorCoefs d6 = dk[6];
    Resonator r6 = resonators[6];
    for (int32_t i = 0; i < n; ++i) {
        au += dau;
        bu += dbu;
        cu += dcu;
        av += dav;
        bv += dbv;
        cv += dcv;
        k6.a += d6.a;
        k6.b += d6.b;
        k6.c += d6.c;
        gains += dGains;

        const float x = stereo[2 * i];
        const float v = gains[0] * x + gains[1] * noise();
        const Lanes yv = av * v + bv * y1v + cv * y2v;
        y2v = y1v;
        y1v = yv;
        float s = yv[1] + yv[0];

        // The upper branch hears the voice differentiated, which tilts it towards the highs.
        const float u = gains[2] * noise() + v - lastVoiced;
        lastVoiced = v;
        const Lanes yu = au * u + bu * y1u + cu * y2u;
        y2u = y1u;
        y1u = yu;
        for (int32_t r = 0; r < 4; ++r) s = yu[r] - s;
        s = r6.step(k6, u) - s;

        const float w = gains[3] * u - s - dcTrack1;
        dcTrack1 += dcTrackRate * w;
        const float d = w - dcTrack2;
        dcTrack2 += dcTrackRate * d;
        const float y = outputResonator.step(outputCoefs, d) - d;

        stereo[2 * i] = y;
        stereo[2 * i + 1] = y;
    }
    for (int32_t r = 0; r < 4; ++r) {
        k[2 + r] = {au[r], bu[r], cu[r]};
        resonators[2 + r] = {y1u[r], y2u[r]};
    }
    for (int32_t r = 0; r < 2; ++r) {
        k[r] = {av[r], bv[r], cv[r]};
        resonators[r] = {y1v[r], y2v[r]};
    }
    k[6] = k6;
    resonators[6] = r6;
    current.voiceGain = gains[0];
    current.aspirationGain = gains[1];
    current.fricationGain = gains[2];
    current.bypassGain = gains[3];
}

} // namespace speech
