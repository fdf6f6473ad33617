#include "dsp/Numeric.h"
#include "speech/SpeechSynth.h"
#include "speech/SpeechTables.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t rate = 44100;
constexpr int32_t block = 128;

std::vector<std::string> dataLines(const char* file) {
    std::ifstream in(std::string(SONG_TEST_DATA_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

using Row = std::array<float, elementColumnCount>;

std::vector<Row> readableElementTable() {
    std::vector<Row> rows;
    for (const auto& line : dataLines("speech_elements.txt")) {
        std::istringstream in(line);
        int index = 0;
        in >> index;
        EXPECT_EQ(index, static_cast<int>(rows.size()));
        Row row{};
        for (auto& v : row) {
            int value = 0;
            in >> value;
            v = static_cast<float>(value);
        }
        EXPECT_FALSE(in.fail()) << line;
        rows.push_back(row);
    }
    return rows;
}

TEST(SpeechTables, ExpansionReproducesEveryValue) {
    float expanded[elementRowCount][elementColumnCount];
    expandElementTable(expanded);

    const Row row0 = {490, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 64, 47, 40, -16, -1, 4, 2};
    const Row row68 = {280, 60, 1720, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 38, 38, 50, 30, 25, 4, 20};
    for (int32_t c = 0; c < elementColumnCount; ++c) {
        EXPECT_EQ(expanded[0][c], row0[c]) << "column " << c;
        EXPECT_EQ(expanded[68][c], row68[c]) << "column " << c;
    }

    const auto rows = readableElementTable();
    ASSERT_EQ(rows.size(), static_cast<size_t>(elementRowCount));
    for (int32_t r = 0; r < elementRowCount; ++r)
        for (int32_t c = 0; c < elementColumnCount; ++c)
            EXPECT_EQ(expanded[r][c], rows[r][c]) << "row " << r << " column " << c;
}

TEST(SpeechTables, PhonemeTableMatchesReadableTable) {
    const auto lines = dataLines("speech_phonemes.txt");
    ASSERT_EQ(lines.size(), static_cast<size_t>(phonemeCount));
    for (int32_t i = 0; i < phonemeCount; ++i) {
        const std::string& line = lines[i];
        const size_t open = line.find('"');
        const size_t close = line.find('"', open + 1);
        EXPECT_EQ(std::stoi(line.substr(0, open)), i);
        EXPECT_EQ(std::string(phonemeTable[i].name), line.substr(open + 1, close - open - 1)) << i;
        std::istringstream in(line.substr(close + 1));
        std::vector<int> expected;
        for (int e; in >> e;) expected.push_back(e);
        expected.resize(4, -1);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(phonemeTable[i].elements[s], expected[s]) << i << " slot " << s;
    }
}

TEST(SpeechTables, LookupTakesTheFirstWholeNameCaseInsensitively) {
    struct Case {
        const char* text;
        int32_t entry;
        int32_t length;
    };
    const Case cases[] = {
        {"SHoe", 3, 2}, // one phoneme, not "s" then "h"
        {"sx", 42, 1},  // "s" followed by a letter that extends no name
        {"x", -1, 0},   // starts no name
        {"sil", 0, 3},  // three-letter name
        {"sit", 42, 1}, // "si" is not "sil"
        {"Ng", 1, 2},   // upper case on one letter only
        {"", -1, 0},    // terminator
        {" ", -1, 0},   // the silence phoneme's name is never matched
        {"jay", 50, 1}, // last named entry
        {"ea", 25, 2},
    };
    for (const auto& c : cases) {
        int32_t length = -7;
        EXPECT_EQ(phonemeLookup(c.text, &length), c.entry) << '"' << c.text << '"';
        EXPECT_EQ(length, c.length) << '"' << c.text << '"';
    }
}

TEST(SpeechTables, LookupStopsAtTheTerminator) {
    // Exactly sized: a read past the terminator is caught by the address sanitizer.
    const auto si = std::make_unique<char[]>(3);
    std::memcpy(si.get(), "si", 3);
    int32_t length = 0;
    EXPECT_EQ(phonemeLookup(si.get(), &length), 42);
    EXPECT_EQ(length, 1);
}

// One element start seen from outside: the element row and the tick it started on.
struct Start {
    int32_t element;
    int32_t tick;
};

class Speech : public ::testing::Test {
  protected:
    void SetUp() override {
        // Zeroed like the engine's reserved area.
        storage = std::make_unique<unsigned char[]>(sizeof(SpeechSynth));
        std::memset(storage.get(), 0, sizeof(SpeechSynth));
        s = reinterpret_cast<SpeechSynth*>(storage.get());
        s->init(rate);
    }

    void speak(const char* text) {
        texts[0] = text;
        s->setTexts(texts);
    }

    bool waiting() const { return s->waitNoteOn || s->waitNoteOff; }

    // Ticks `count` times and returns the elements that started meanwhile. An
    // element starts on a tick that finds no tick and no step left and does
    // not stop at a pause.
    std::vector<Start> run(int32_t count) {
        std::vector<Start> starts;
        for (int32_t t = 0; t < count; ++t) {
            const bool due = !waiting() && s->textPos && s->tickCount <= 0 && s->stepsLeft <= 0;
            s->tick();
            ++ticks;
            if (due && !waiting()) starts.push_back({s->curElement, ticks});
        }
        return starts;
    }

    // Element rows and their lengths in ticks, of all but the last element started.
    static std::vector<std::pair<int32_t, int32_t>> lengths(const std::vector<Start>& starts) {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (size_t i = 0; i + 1 < starts.size(); ++i)
            out.push_back({starts[i].element, starts[i + 1].tick - starts[i].tick});
        return out;
    }

    static std::vector<int32_t> elementsOf(const std::vector<Start>& starts) {
        std::vector<int32_t> out;
        for (const auto& st : starts) out.push_back(st.element);
        return out;
    }

    std::unique_ptr<unsigned char[]> storage;
    SpeechSynth* s = nullptr;
    const char* texts[256] = {};
    int32_t ticks = 0;
};

void expectParamsNear(const SpeechParams& actual, const SpeechParams& expected, float relative) {
    const float* a = &actual.resonators[0].a;
    const float* e = &expected.resonators[0].a;
    float av[25], ev[25];
    std::memcpy(av, a, sizeof av);
    std::memcpy(ev, e, sizeof ev);
    for (int j = 0; j < 25; ++j)
        EXPECT_NEAR(av[j], ev[j], relative * std::fabs(ev[j]) + 1e-9f) << "value " << j;
}

bool sameParams(const SpeechParams& a, const SpeechParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(Speech, ReadyToRockParsesIntoItsElementsThenWaitsForANoteOn) {
    speak("ready to rock!");
    const auto starts = run(400);
    const std::vector<int32_t> expected = {
        52,         // r
        3,  27,     // ea
        11, 14, 15, // d
        65,         // y
        18,         // space
        56, 58, 59, // t
        18,         // o starts no name
        18,         // space
        52,         // r
        18,         // o
        18,         // c ("ch" does not match)
        31, 32, 33, // k
    };
    EXPECT_EQ(elementsOf(starts), expected);
    ASSERT_TRUE(s->waitNoteOn);

    // Paused: nothing moves, the last target stays.
    const SpeechParams held = s->target;
    EXPECT_TRUE(run(50).empty());
    EXPECT_TRUE(sameParams(s->target, held));
    s->noteOff();
    EXPECT_TRUE(run(5).empty());

    s->noteOn();
    const auto after = run(1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].element, 52); // the text starts again with "r"
}

TEST_F(Speech, UnderscoreWaitsForANoteOff) {
    speak("s_m");
    EXPECT_EQ(elementsOf(run(100)), std::vector<int32_t>{54});
    ASSERT_TRUE(s->waitNoteOff);
    s->noteOn();
    EXPECT_TRUE(run(10).empty());
    s->noteOff();
    EXPECT_EQ(elementsOf(run(1)), std::vector<int32_t>{36});
}

TEST_F(Speech, ElementLengthsFollowRepeatsDurationsAndTheLoop) {
    using Lengths = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* text;
        Lengths expected; // element row, ticks; from the start on
    };
    const Case cases[] = {
        // Duration 15 at 3 ticks per step; at the loop-around the first step lasts one tick.
        {"aa", {{4, 45}, {4, 43}, {4, 43}}},
        {"2aa", {{4, 90}, {4, 88}}},
        {"0aa", {{4, 45}, {4, 43}}},
        {"10ax", {{0, 120}, {0, 118}}},
        // A number before "!" makes it a character without a name: silence, no pause.
        {"3!s", {{18, 45}, {54, 36}, {18, 43}, {54, 36}}},
        // Duration 0 still lasts one step.
        {"12q", {{51, 3}, {51, 1}, {51, 1}}},
        // Digits at the end: silence, then the loop.
        {"s3", {{54, 36}, {18, 45}, {54, 34}}},
        // Stops: the middle element lasts a single step.
        {"p", {{47, 24}, {48, 3}, {49, 6}, {47, 22}}},
    };
    for (const auto& c : cases) {
        SetUp();
        speak(c.text);
        auto got = lengths(run(400));
        got.resize(std::min(got.size(), c.expected.size()));
        EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
    }
}

TEST_F(Speech, TextsAreNeverReadPastTheirTerminator) {
    // Exactly sized texts ending in digits or in a name prefix.
    for (const char* text : {"s3", "12", "si", "7"}) {
        SetUp();
        const size_t size = std::strlen(text) + 1;
        const auto copy = std::make_unique<char[]>(size);
        std::memcpy(copy.get(), text, size);
        speak(copy.get());
        run(300);
        EXPECT_GE(s->textPos, copy.get());
        EXPECT_LT(s->textPos, copy.get() + size) << text;
    }
}

TEST_F(Speech, EmptyAndMissingTexts) {
    // After init the speech speaks the empty text: row 18 on and on.
    const auto starts = run(60);
    ASSERT_FALSE(starts.empty());
    for (const auto& st : starts) EXPECT_EQ(st.element, silenceElement);
    EXPECT_TRUE(sameParams(s->target, s->speechParams(silenceElement, silenceElement, 0.0f)));

    // A missing text 0 keeps the speech idle until a text is selected.
    const char* table[64] = {};
    table[1] = "m";
    s->setTexts(table);
    EXPECT_EQ(s->textPos, nullptr);
    EXPECT_TRUE(run(60).empty());
    s->control(4, 1);
    EXPECT_EQ(elementsOf(run(40)).front(), 36);

    // Selecting a missing text speaks silence.
    s->control(4, 5);
    EXPECT_NE(s->textPos, nullptr);
    for (const auto& st : run(60)) EXPECT_EQ(st.element, silenceElement);
}

TEST_F(Speech, SetTextsCopiesTheTable) {
    texts[0] = "s";
    texts[2] = "m";
    s->setTexts(texts);
    texts[2] = "n";
    s->control(4, 2);
    EXPECT_EQ(elementsOf(run(3)), std::vector<int32_t>{36});
}

TEST_F(Speech, SelectingATextKeepsAPendingPause) {
    texts[0] = "s!";
    texts[2] = "n";
    s->setTexts(texts);
    run(40);
    ASSERT_TRUE(s->waitNoteOn);
    s->control(4, 2);
    EXPECT_TRUE(s->waitNoteOn);
    EXPECT_TRUE(run(20).empty());
    s->noteOn();
    EXPECT_EQ(elementsOf(run(1)), std::vector<int32_t>{37});
}

TEST_F(Speech, SelectingATextLetsTheElementInProgressRunOutAsSilence) {
    texts[0] = "aa";
    texts[1] = "m";
    s->setTexts(texts);
    run(10); // 10 of "aa"'s 45 ticks
    s->control(4, 1);
    EXPECT_EQ(s->curElement, silenceElement);
    const auto starts = run(40);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts[0].element, 36);
    EXPECT_EQ(starts[0].tick, 46);
}

TEST_F(Speech, ElementsOfVeryDifferentWeightStartWithoutGlide) {
    const struct {
        const char* text;
        int32_t first, second, firstTicks; // element rows, ticks of the first
        bool glides;
    } cases[] = {
        {"aas", 4, 54, 45, false}, // weights 2 and 18
        {"laa", 34, 4, 24, false}, // 11 and 2: just over the limit
        {"aal", 4, 34, 45, false}, // 2 and 11: the same the other way round
        {"waa", 63, 4, 24, true},  // 10 and 2: at the limit
    };
    for (const auto& c : cases) {
        SetUp();
        speak(c.text);
        ASSERT_EQ(elementsOf(run(c.firstTicks)), std::vector<int32_t>{c.first}) << c.text;
        ASSERT_EQ(elementsOf(run(1)), std::vector<int32_t>{c.second}) << c.text;
        EXPECT_EQ(sameParams(s->target, s->speechParams(c.second, c.second, 0.0f)), !c.glides) << c.text;
    }
    SetUp();
    speak("aas");
    run(46);
    EXPECT_EQ(s->target.voiceGain, SpeechSynth::levelGain(0.0f));
    EXPECT_EQ(s->target.fricationGain, SpeechSynth::levelGain(60.0f));
}

TEST_F(Speech, EqualWeightsGlideLinearlyOverTheWholeElement) {
    speak("aaiy"); // rows 4 and 17, both of weight 2; "iy" lasts 7 steps = 21 ticks
    run(45);
    for (int32_t t = 1; t <= 21; ++t) {
        run(1);
        ASSERT_EQ(s->curElement, 17);
        ASSERT_EQ(s->prevElement, 4);
        const float base = static_cast<float>(21 - t) / 21.0f;
        expectParamsNear(s->target, s->speechParams(17, 4, base), 1e-5f);
    }
    EXPECT_TRUE(sameParams(s->target, s->speechParams(17, 17, 0.0f)));
}

TEST_F(Speech, HeavierPreviousElementYieldsEarly) {
    speak("waa"); // row 63 (weight 10) into row 4 (weight 2): x = base^5
    run(24);      // "w" lasts 8 steps
    ASSERT_EQ(s->curElement, 63);
    for (int32_t t = 1; t <= 45; ++t) {
        run(1);
        ASSERT_EQ(s->curElement, 4);
        const double base = (45.0 - t) / 45.0;
        expectParamsNear(s->target, s->speechParams(4, 63, static_cast<float>(std::pow(base, 5.0))), 1e-4f);
    }
}

// Frequency of a resonator from its coefficients: b = 2 R cos(w), c = -R^2.
double frequencyOf(const ResonatorCoefs& k) {
    const double r = std::sqrt(-static_cast<double>(k.c));
    return std::acos(k.b / (2.0 * r)) * rate / (2.0 * M_PI);
}

TEST_F(Speech, FormantShiftMultipliesEveryFrequency) {
    const double rowFour[7] = {270, 790, 880, 2500, 3200, 4000, 6000}; // "aa"
    const struct {
        int32_t value;
        double factor;
    } cases[] = {{64, 1.0}, {0, 0.70710678}, {127, std::pow(2.0, 63.0 / 128.0)}};
    for (const auto& c : cases) {
        SetUp();
        s->control(5, c.value);
        EXPECT_NEAR(s->formantShift, c.factor, 1e-6);
        speak("aa");
        run(1); // from silence: no glide, the target is row 4
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(frequencyOf(s->target.resonators[k]), rowFour[k] * c.factor, 2e-3 * rowFour[k])
                << "resonator " << k << " at value " << c.value;
    }
    EXPECT_EQ(s->formantShift, power(2.0f, 63.0f / 128.0f));
}

TEST_F(Speech, RateController) {
    speak("s");
    s->control(4, 70);
    EXPECT_EQ(s->stepTicks, 7);
    EXPECT_EQ(lengths(run(100)).front(), std::make_pair(54, 84));

    // Zero ticks per step has no length: the rate in force stays.
    s->control(4, 63);
    EXPECT_EQ(s->stepTicks, 7);
    s->control(4, 66);
    EXPECT_EQ(s->stepTicks, 3);
    s->control(4, 63);
    EXPECT_EQ(s->stepTicks, 3);

    s->control(4, 127);
    EXPECT_EQ(s->stepTicks, 64);
    // Other controllers and out-of-range values change nothing.
    s->control(3, 70);
    s->control(4, 200);
    s->control(4, -1);
    EXPECT_EQ(s->stepTicks, 64);
}

TEST_F(Speech, ProcessWithNoFramesDoesNothing) {
    speak("aa");
    run(1);
    std::vector<unsigned char> before(storage.get(), storage.get() + sizeof(SpeechSynth));
    float buffer[2] = {0.5f, 0.25f};
    s->process(buffer, 0);
    EXPECT_EQ(buffer[0], 0.5f);
    EXPECT_EQ(buffer[1], 0.25f);
    EXPECT_EQ(std::memcmp(before.data(), storage.get(), sizeof(SpeechSynth)), 0);
}

TEST_F(Speech, ProcessReachesTheTargetAndWritesBothSidesFromTheLeft) {
    speak("aa");
    run(1);
    std::vector<float> a(2 * block), b(2 * block);
    for (int i = 0; i < block; ++i) {
        a[2 * i] = b[2 * i] = (i % 50 == 0) ? 1.0f : 0.0f;
        a[2 * i + 1] = 0.0f;
        b[2 * i + 1] = 0.75f; // the right side is not heard
    }
    std::vector<unsigned char> saved(storage.get(), storage.get() + sizeof(SpeechSynth));
    s->process(a.data(), block);
    expectParamsNear(s->current, s->target, 1e-4f);
    std::memcpy(storage.get(), saved.data(), saved.size());
    s->process(b.data(), block);
    EXPECT_EQ(a, b);
    float peak = 0.0f;
    for (int i = 0; i < block; ++i) {
        EXPECT_EQ(a[2 * i], a[2 * i + 1]);
        EXPECT_TRUE(std::isfinite(a[2 * i]));
        peak = std::max(peak, std::fabs(a[2 * i]));
    }
    EXPECT_GT(peak, 1e-3f);
}

// The signal flow, evaluated in double precision with every resonator on its
// own and summed with the alternating signs: s = r6 - r5 + r4 - r3 + r2 - r1 - r0.
TEST_F(Speech, ProcessFollowsTheResonatorNetwork) {
    speak("dh"); // row 12: voice, frication, bypass and every resonator audible
    std::vector<float> buffer(2 * block, 0.0f);
    for (int32_t b = 0; b < 3; ++b) {
        run(1);
        for (int i = 0; i < block; ++i) buffer[2 * i] = (i % 37 == 0) ? 0.8f : -0.02f;
        s->process(buffer.data(), block);
    }
    ASSERT_EQ(s->curElement, 12);

    run(1);
    // The target no longer moves: the block runs on (nearly) fixed settings.
    const SpeechParams p = s->target;
    expectParamsNear(s->current, p, 1e-5f);
    double y1[7], y2[7];
    for (int k = 0; k < 7; ++k) y1[k] = s->resonators[k].y1, y2[k] = s->resonators[k].y2;
    double outY1 = s->outputResonator.y1, outY2 = s->outputResonator.y2;
    double lastVoiced = s->lastVoiced, dc1 = s->dcTrack1, dc2 = s->dcTrack2;
    uint32_t seed = s->noiseSeed;
    double noiseState = s->noiseState;
    auto noise = [&] {
        seed = lcgNext(seed);
        noiseState = bipolarFromSeed(seed) + 0.75 * noiseState;
        return 0.25 * noiseState;
    };
    auto resonate = [](const ResonatorCoefs& k, double x, double& a1, double& a2) {
        const double y = k.a * x + k.b * a1 + k.c * a2;
        a2 = a1;
        a1 = y;
        return y;
    };

    std::vector<float> in(2 * block);
    for (int i = 0; i < block; ++i) in[2 * i] = (i % 29 == 0) ? 1.0f : 0.05f;
    buffer = in;
    s->process(buffer.data(), block);

    double peak = 0.0;
    for (int i = 0; i < block; ++i) {
        const double v = p.voiceGain * in[2 * i] + p.aspirationGain * noise();
        const double u = p.fricationGain * noise() + v - lastVoiced;
        lastVoiced = v;
        double r[7];
        for (int k = 0; k < 2; ++k) r[k] = resonate(p.resonators[k], v, y1[k], y2[k]);
        for (int k = 2; k < 7; ++k) r[k] = resonate(p.resonators[k], u, y1[k], y2[k]);
        const double sum = r[6] - r[5] + r[4] - r[3] + r[2] - r[1] - r[0];
        const double w = p.bypassGain * u - sum - dc1;
        dc1 += 0.012 * w;
        const double d = w - dc2;
        dc2 += 0.012 * d;
        const double y = resonate(s->outputCoefs, d, outY1, outY2) - d;
        peak = std::max(peak, std::fabs(y));
        ASSERT_NEAR(buffer[2 * i], y, 1e-3 * std::max(1.0, std::fabs(y))) << "frame " << i;
        ASSERT_EQ(buffer[2 * i + 1], buffer[2 * i]);
    }
    EXPECT_GT(peak, 0.05);
}

// Magnitude of each harmonic of a pulse train through a vowel, from a DFT
// over a whole number of periods.
std::vector<double> harmonicSpectrum(SpeechSynth& s, int32_t period, int32_t harmonics) {
    const int32_t settle = 200, measure = 250; // blocks
    std::vector<float> buffer(2 * block);
    std::vector<double> out;
    int64_t frame = 0;
    for (int32_t b = 0; b < settle + measure; ++b) {
        s.tick();
        for (int i = 0; i < block; ++i) {
            buffer[2 * i] = ((frame + i) % period == 0) ? 1.0f : 0.0f;
            buffer[2 * i + 1] = 0.0f;
        }
        s.process(buffer.data(), block);
        if (b >= settle)
            for (int i = 0; i < block; ++i) out.push_back(buffer[2 * i]);
        frame += block;
    }
    out.resize(out.size() / period * period);
    std::vector<double> magnitude(harmonics + 1, 0.0);
    for (int32_t h = 1; h <= harmonics; ++h) {
        double re = 0, im = 0;
        const double w = 2.0 * M_PI * h / period;
        for (size_t i = 0; i < out.size(); ++i) {
            re += out[i] * std::cos(w * i);
            im -= out[i] * std::sin(w * i);
        }
        magnitude[h] = std::hypot(re, im);
    }
    return magnitude;
}

TEST_F(Speech, VowelsShowPeaksNearTheirFormants) {
    const int32_t period = 400; // 110.25 Hz
    const double f0 = static_cast<double>(rate) / period;
    const struct {
        const char* text;
        double f1, f2;
    } vowels[] = {{"ae", 790, 1780}, {"iy", 250, 2320}, {"uw", 250, 880}};
    for (const auto& v : vowels) {
        SetUp();
        speak(v.text);
        const auto m = harmonicSpectrum(*s, period, 40);
        // The strongest harmonic around each formant lies within one and a half harmonics of it.
        auto strongestIn = [&](double low, double high) {
            int best = 0;
            for (int h = 1; h < static_cast<int>(m.size()); ++h)
                if (h * f0 >= low && h * f0 <= high && (best == 0 || m[h] > m[best])) best = h;
            return best * f0;
        };
        const double split = (v.f1 + v.f2) / 2;
        EXPECT_NEAR(strongestIn(100, split), v.f1, 1.5 * f0) << v.text;
        EXPECT_NEAR(strongestIn(split, 3000), v.f2, 1.5 * f0) << v.text;
    }
}

// ---------------------------------------------------------------- clear mode

// Gain of a resonator at 0 Hz: a = (1 - b - c) x gain.
double gainOf(const ResonatorCoefs& k) {
    return k.a / (1.0 - k.b - k.c);
}

double levelToGain(double level) {
    return std::pow(2.0, (level - 70.0) / 6.0);
}

// Where the exact mode starts an element without a glide because the weights
// differ by more than 8, the clear mode glides with the same curve,
// x = base^(weight of the previous / weight of the current); silence on
// either side still cuts. Values at the first tick of the second element,
// from the rows' numbers: aa (row 4: f2 880, voice 62, weight 2, 15 steps),
// s (row 54: f2 1720, voice 0, frication 60, weight 18, 12 steps), l (row 34:
// f2 1480, weight 11, 8 steps), silence (row 18: voice 0, weight 31).
TEST_F(Speech, ClearModeGlidesIntoAndOutOfConsonantsButNotSilence) {
    const double aaS = std::pow(35.0 / 36.0, 2.0 / 18.0); // first of 36 ticks of s
    const double lAa = std::pow(44.0 / 45.0, 11.0 / 2.0); // first of 45 ticks of aa
    const struct {
        const char* text;
        int32_t firstTicks; // ticks of the first element
        int32_t clarity;
        double f2, voiceLevel;
    } cases[] = {
        {"aas", 45, speechClarityExact, 1720, 0},
        {"aas", 45, speechClarityClear, 1720 + (880 - 1720) * aaS, 62 * aaS},
        {"laa", 24, speechClarityExact, 880, 62},
        {"laa", 24, speechClarityClear, 880 + (1480 - 880) * lAa, 62},
        {" aa", 15, speechClarityClear, 880, 62}, // out of silence
        {"aa ", 45, speechClarityClear, 1480, 0}, // into silence
    };
    for (const auto& c : cases) {
        SetUp();
        s->clarity = c.clarity;
        speak(c.text);
        run(c.firstTicks + 1);
        SCOPED_TRACE(std::string(c.text) + (c.clarity == speechClarityClear ? " clear" : " exact"));
        EXPECT_NEAR(frequencyOf(s->target.resonators[2]), c.f2, 1.0);
        EXPECT_NEAR(s->target.voiceGain, levelToGain(c.voiceLevel), 1e-4 * levelToGain(c.voiceLevel));
    }
}

// The clear mode's own element values, seen as resonator gains and
// frequencies at the end of an element (x = 0: the row itself), against the
// exact mode's.
TEST_F(Speech, ClearModePlaysItsOwnElementValues) {
    enum Measure { Gain, Frequency };
    const struct {
        const char* text;
        int32_t ticks; // to the element's last tick
        int32_t resonator;
        Measure measure;
        double exact, clear; // levels, or Hz
    } cases[] = {
        {"s", 36, 2, Gain, 42, 20},          // "s": less from the formants ...
        {"s", 36, 3, Gain, 42, 30},          //
        {"s", 36, 4, Gain, 54, 45},          //
        {"s", 36, 5, Gain, 45, 60},          // ... more from the 4 and 6 kHz resonators
        {"s", 36, 6, Gain, 45, 60},          //
        {"s", 36, 0, Gain, 50, -16},         // no noise through the nasal resonator
        {"sh", 36, 0, Gain, 40, -16},        //
        {"th", 45, 0, Gain, 40, -16},        //
        {"t", 18, 0, Gain, 50, -16},         // silent closures
        {"t", 18, 5, Gain, 35, -1},          //
        {"k", 24, 5, Gain, 25, -1},          //
        {"ay", 18, 2, Frequency, 880, 1240}, // "ay" starts central
        {"s", 36, 1, Gain, -16, -16},        // unchanged values stay
        {"ay", 18, 1, Frequency, 790, 790},
    };
    for (const auto& c : cases) {
        for (int32_t clarity : {speechClarityExact, speechClarityClear}) {
            SetUp();
            s->clarity = clarity;
            speak(c.text);
            run(c.ticks);
            const ResonatorCoefs& k = s->target.resonators[c.resonator];
            const double expected = clarity == speechClarityClear ? c.clear : c.exact;
            SCOPED_TRACE(std::string(c.text) + " resonator " + std::to_string(c.resonator) +
                         (clarity == speechClarityClear ? " clear" : " exact"));
            if (c.measure == Gain)
                EXPECT_NEAR(gainOf(k), levelToGain(expected), 1e-3 * levelToGain(expected));
            else
                EXPECT_NEAR(frequencyOf(k), expected, 1.0);
        }
    }
}

// Where the noise of a steady "s" has its energy, between 0 and 8 kHz: about
// 3.5 kHz in the exact mode, above 5 kHz in the clear mode.
double sCentroid(SpeechSynth& s) {
    const int32_t frame = 1024, bins = 64; // bins 125 Hz apart up to 8 kHz
    std::vector<float> buffer(2 * block, 0.0f);
    std::vector<float> out;
    for (int32_t b = 0; b < 400; ++b) {
        s.tick();
        std::fill(buffer.begin(), buffer.end(), 0.0f); // no voice: only the noise sources
        s.process(buffer.data(), block);
        if (b >= 40)
            for (int i = 0; i < block; ++i) out.push_back(buffer[2 * i]);
    }
    double weighted = 0.0, total = 0.0;
    for (size_t start = 0; start + frame <= out.size(); start += frame) {
        for (int32_t bin = 1; bin <= bins; ++bin) {
            const double f = 8000.0 * bin / bins;
            const double w = 2.0 * M_PI * f / rate;
            double re = 0.0, im = 0.0;
            for (int i = 0; i < frame; ++i) {
                const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / frame);
                re += hann * out[start + i] * std::cos(w * i);
                im -= hann * out[start + i] * std::sin(w * i);
            }
            const double power = re * re + im * im;
            weighted += f * power;
            total += power;
        }
    }
    return weighted / total;
}

TEST_F(Speech, ClearModeMovesTheNoiseOfSUp) {
    speak("s"); // loops: one long "s"
    const double exact = sCentroid(*s);
    SetUp();
    s->clarity = speechClarityClear;
    speak("s");
    const double clear = sCentroid(*s);
    EXPECT_NEAR(exact, 3500.0, 500.0);
    EXPECT_GT(clear, 5000.0);
}

} // namespace
