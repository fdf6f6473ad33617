/*
 * Compiles a text score into a single-track MidiFile. parse reads the lines into channels,
 * patterns and sections; renderPatterns turns each pattern into events counted from its own start;
 * arrange copies these to their places in the sections and sorts them; toMidi writes them out as
 * MIDI events. Resolution and meter are applied only after parsing, so the last such line rules
 * the whole score, wherever it stands. A section may play a pattern defined further down, but a
 * channel must be named before a pattern uses it. Errors in the score leave through Compiler::fail
 * with a line number.
 */
#include "authoring/ScoreFile.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>

namespace authoring {

namespace {

// Each token keeps its own line, since a stream carried on with a backslash spans several and
// errors should point at the right one.
struct Token {
    std::string text;
    int line;
};

struct PatternLine {
    int channel;
    std::vector<Token> tokens;
    int line;
};

struct Pattern {
    int bars = 1;
    std::vector<PatternLine> lines;
};

struct Play {
    std::string pattern;
    // Counted in bars from the start of the section.
    int from = 0;
    int times = 0; // 0: until the section ends
    int line = 0;
};

struct Section {
    std::string name;
    int bars = 0;
    std::optional<double> tempo;
    std::vector<Play> plays;
};

// The tick counts from the pattern's start in renderPatterns and from the song's start in arrange.
// Status 0xFF marks a tempo event, the one kind that uses micros.
struct Event {
    uint32_t tick;
    int priority; // on one tick: note offs, then controls, then note ons
    size_t sequence;
    uint8_t status, data1, data2;
    uint32_t micros = 0; // tempo events
};

class Compiler {
  public:
    explicit Compiler(const std::string& origin) : origin_(origin) {}

    [[noreturn]] void fail(int line, const std::string& what) const {
        throw AuthoringError(origin_ + ":" + std::to_string(line) + ": " + what);
    }

    MidiFile compile(const std::string& text);

  private:
    // The four steps of compile: read the declarations, render each pattern
    // once, lay the patterns out over the sections, write the MIDI track.
    void parse(const std::string& text);
    std::map<std::string, std::vector<Event>> renderPatterns() const;
    std::vector<Event> arrange(const std::map<std::string, std::vector<Event>>& rendered,
                               uint32_t& endTick) const;
    MidiFile toMidi(const std::vector<Event>& events, uint32_t endTick) const;

    // A throw from stol and trailing text end in the same message: "12x" stops after 2 of 3
    // characters, and a throw leaves used at 0. The empty string needs its own test because 0
    // equals its size. Callers rely on the range check when they narrow the result.
    int parseInt(const std::string& s, int line, int low, int high, const std::string& what) const {
        size_t used = 0;
        long v = 0;
        try {
            v = std::stol(s, &used);
        } catch (...) {
            used = 0;
        }
        if (used != s.size() || s.empty() || v < low || v > high)
            fail(line, what + " must be a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high) + ", not \"" + s + "\"");
        return int(v);
    }
    std::optional<int> noteKey(const std::string& s) const;
    uint32_t lengthTicks(const std::string& s, int line) const;
    std::vector<Token> expandGroups(const std::vector<Token>& tokens, size_t& pos, int depth) const;
    uint32_t renderLine(const PatternLine& line, std::vector<Event>& out) const;

    std::string origin_;
    // Ticks per quarter note, which also becomes the division of the MIDI file.
    uint32_t resolution_ = 384;
    int numerator_ = 4, denominator_ = 4;
    double tempo_ = 120.0;
    std::map<std::string, int> channels_;
    std::map<std::string, Pattern> patterns_;
    std::vector<Section> sections_;
    // At resolution 384 a 4/4 bar has 384 * 4 * 4 / 4 = 1536 ticks and a 6/8 bar has 384 * 4 * 6 /
    // 8 = 1152.
    uint32_t barTicks() const { return resolution_ * 4 * uint32_t(numerator_) / uint32_t(denominator_); }
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Reads a letter, any sharps or flats, then an octave, with c4 = 60. In "bb3" the first b is the
// note (11) and the second a flat, so the key is 10 + (3 + 1) * 12 = 58. Other text, or a key
// outside 0 to 127, gives nullopt, and the caller words the error.
std::optional<int> Compiler::noteKey(const std::string& s) const {
    static const int pitchClass[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    if (s.empty() || s[0] < 'a' || s[0] > 'g') return std::nullopt;
    int key = pitchClass[s[0] - 'a'];
    size_t i = 1;
    while (i < s.size() && (s[i] == '#' || s[i] == 'b')) key += s[i++] == '#' ? 1 : -1;
    if (i == s.size()) return std::nullopt;
    size_t used = 0;
    int octave = 0;
    try {
        octave = std::stoi(s.substr(i), &used);
    } catch (...) {
        return std::nullopt;
    }
    if (i + used != s.size()) return std::nullopt;
    key += (octave + 1) * 12;
    if (key < 0 || key > 127) return std::nullopt;
    return key;
}

// A length is 1/n of a whole note, with "." for 3/2 and "t" for 2/3 of it. At resolution 384, "8."
// gives 384 * 4 * 3 / (8 * 2) = 288, "8t" gives 128 and "4*3" gives 1152. "7" is refused, as 1536
// / 7 leaves a remainder and rounding would let lines drift apart.
uint32_t Compiler::lengthTicks(const std::string& s, int line) const {
    size_t star = s.find('*');
    if (star != std::string::npos)
        return lengthTicks(s.substr(0, star), line) *
               uint32_t(parseInt(s.substr(star + 1), line, 1, 64, "a length multiplier"));
    std::string digits = s;
    int num = 1, den = 1;
    if (!digits.empty() && digits.back() == '.')
        num = 3, den = 2, digits.pop_back();
    else if (!digits.empty() && digits.back() == 't')
        num = 2, den = 3, digits.pop_back();
    int n = parseInt(digits, line, 1, 64, "a length (:1 to :64)");
    uint64_t ticks = uint64_t(resolution_) * 4 * uint64_t(num);
    uint64_t divisor = uint64_t(n) * uint64_t(den);
    if (ticks % divisor) fail(line, "length :" + s + " is not a whole number of ticks at this resolution");
    return uint32_t(ticks / divisor);
}

// Unrolls groups by recursion, with pos shared by all levels. The inner call stops on the closing
// token without consuming it, so that the outer one can read the repeat count attached to it;
// running out of tokens instead means the group was not closed.
std::vector<Token> Compiler::expandGroups(const std::vector<Token>& tokens, size_t& pos, int depth) const {
    std::vector<Token> out;
    while (pos < tokens.size()) {
        const Token& t = tokens[pos];
        if (t.text == "(") {
            ++pos;
            int line = t.line;
            std::vector<Token> inner = expandGroups(tokens, pos, depth + 1);
            if (pos >= tokens.size()) fail(line, "\"(\" without a closing \")\"");
            const std::string& close = tokens[pos].text; // ")" or ")*n"
            int times = 1;
            if (close.size() > 1) {
                if (close[1] != '*')
                    fail(tokens[pos].line, "expected \")*n\" after a group, not \"" + close + "\"");
                times = parseInt(close.substr(2), tokens[pos].line, 1, 1024, "a repeat count");
            }
            ++pos;
            // Copies are made before rendering, so state carries over between rounds: in "(c4
            // d4:8)*2" at the start of a line the first c4 lasts a quarter and the second an
            // eighth.
            for (int k = 0; k < times; ++k) out.insert(out.end(), inner.begin(), inner.end());
            continue;
        }
        if (t.text[0] == ')') {
            if (depth == 0) fail(t.line, "\")\" without an opening \"(\"");
            return out;
        }
        out.push_back(t);
        ++pos;
    }
    return out;
}

// Plays one channel's token stream from tick 0 and returns where it ends. Length, velocity and
// gate hold until a later token changes them, and start afresh on each pattern line.
uint32_t Compiler::renderLine(const PatternLine& line, std::vector<Event>& out) const {
    size_t pos = 0;
    std::vector<Token> tokens = expandGroups(line.tokens, pos, 0);
    uint32_t now = 0, length = resolution_;
    int velocity = 100, gate = 90;
    uint8_t ch = uint8_t(line.channel);
    auto emit = [&](uint32_t tick, int priority, uint8_t status, int d1, int d2) {
        out.push_back({tick, priority, out.size(), uint8_t(status | ch), uint8_t(d1), uint8_t(d2), 0});
    };
    auto noteAt = [&](uint32_t start, uint32_t span, int key, int vel) {
        // Gate is a percentage of the span: 90 on 384 ticks holds 345, rounded down. At least 1
        // tick is held, or the note off would share the tick of its own note on and be sorted
        // ahead of it.
        uint32_t held = std::max<uint32_t>(1, uint32_t(uint64_t(span) * uint32_t(gate) / 100));
        emit(start, 2, 0x90, key, vel);
        emit(start + held, 0, 0x80, key, 0);
    };
    for (const Token& token : tokens) {
        const std::string& s = token.text;
        int n = token.line;
        // The tests run from specific to general: cc, prog= and bend= must come before the drum
        // grid, which takes any other token with an equals sign, and notes and rests are what
        // remains.
        if (s[0] == ':') {
            length = lengthTicks(s.substr(1), n);
        } else if (s[0] == 'v' && s.size() > 1 && std::isdigit(uint8_t(s[1]))) {
            velocity = parseInt(s.substr(1), n, 1, 127, "a velocity");
        } else if (s[0] == '%') {
            gate = parseInt(s.substr(1), n, 1, 100, "a gate");
        } else if (s.rfind("cc", 0) == 0 && s.find('=') != std::string::npos) {
            size_t eq = s.find('=');
            int number = parseInt(s.substr(2, eq - 2), n, 0, 127, "a controller number");
            emit(now, 1, 0xB0, number, parseInt(s.substr(eq + 1), n, 0, 127, "a controller value"));
        } else if (s.rfind("prog=", 0) == 0) {
            emit(now, 1, 0xC0, parseInt(s.substr(5), n, 0, 127, "a program"), 0);
        } else if (s.rfind("bend=", 0) == 0) {
            int bend = parseInt(s.substr(5), n, 0, 16383, "a pitch bend");
            // Split into 7-bit halves, low first: 8192 becomes 0 and 64.
            emit(now, 1, 0xE0, bend & 0x7F, bend >> 7);
        } else if (s.find('=') != std::string::npos) {
            size_t eq = s.find('=');
            std::string name(s, 0, eq);
            std::optional<int> key = noteKey(name);
            if (!key) fail(n, std::string("\"").append(name).append("\" is not a note for a drum grid"));
            // Each character is one step of the current length; "." is silent but still moves on.
            // From velocity 100, X plays 125 and o plays 65.
            for (char c : s.substr(eq + 1)) {
                if (c == 'x')
                    noteAt(now, length, *key, velocity);
                else if (c == 'X')
                    noteAt(now, length, *key, std::min(127, velocity + 25));
                else if (c == 'o')
                    noteAt(now, length, *key, std::max(1, velocity - 35));
                else if (c != '.')
                    fail(n, std::string("drum grid step '") + c + "' is not one of x X o .");
                now += length;
            }
        } else {
            std::string body = s;
            size_t colon = body.find(':');
            if (colon != std::string::npos) {
                length = lengthTicks(body.substr(colon + 1), n);
                body.resize(colon);
            }
            if (body != "r") {
                std::stringstream chord(body);
                std::string part;
                // Chord notes all start at the same tick; now moves once, after the last of them.
                while (std::getline(chord, part, '+')) {
                    std::optional<int> key = noteKey(part);
                    if (!key) fail(n, "\"" + s + "\" is not a note, rest, length or command");
                    noteAt(now, length, *key, velocity);
                }
            }
            now += length;
        }
    }
    return now;
}

MidiFile Compiler::compile(const std::string& text) {
    parse(text);
    uint32_t endTick = 0;
    const std::vector<Event> events = arrange(renderPatterns(), endTick);
    return toMidi(events, endTick);
}

// At most one of pattern and section is non-null and tells which block is open. The section
// pointer stays good because sections_ grows only while no block is open; the pattern pointer
// refers into a map, whose elements do not move.
void Compiler::parse(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    Pattern* pattern = nullptr;
    Section* section = nullptr;
    int blockLine = 0;
    bool continued = false;
    while (std::getline(in, raw)) {
        ++lineNo;
        // A comment starts at a '#' that begins a word; inside a word it is a sharp.
        std::string line = raw;
        for (size_t i = 0; i < raw.size(); ++i)
            if (raw[i] == '#' && (i == 0 || std::isspace(uint8_t(raw[i - 1])))) {
                line.resize(i);
                break;
            }
        // Parentheses are split from their neighbours, but nothing is put after ")" so that "(c4
        // d4)*2" keeps ")*2" as one token for expandGroups.
        std::string spaced;
        for (char c : line) {
            if (c == '(')
                spaced += " ( ";
            else if (c == ')')
                spaced += " )";
            else
                spaced += c;
        }
        std::vector<std::string> w = words(spaced);
        // A blank line ends the continuation. No keyword is looked for here, so even "end" would
        // be taken as a token.
        if (continued) {
            // The line before ended with "\\": these tokens carry on its stream.
            continued = !w.empty() && w.back() == "\\";
            if (continued) w.pop_back();
            for (const std::string& token : w) pattern->lines.back().tokens.push_back({token, lineNo});
            continue;
        }
        if (w.empty()) continue;
        if (w[0] == "end") {
            if (!pattern && !section) fail(lineNo, "\"end\" outside a pattern or section");
            pattern = nullptr;
            section = nullptr;
            continue;
        }
        if (pattern) {
            auto ch = channels_.find(w[0]);
            if (ch == channels_.end())
                fail(lineNo, "\"" + w[0] + "\" is not a channel named by a channel line");
            PatternLine pl{ch->second, {}, lineNo};
            continued = w.back() == "\\";
            if (continued) w.pop_back();
            for (size_t i = 1; i < w.size(); ++i) pl.tokens.push_back({w[i], lineNo});
            pattern->lines.push_back(std::move(pl));
            continue;
        }
        if (section) {
            if (w[0] == "tempo" && w.size() == 2) {
                section->tempo = parseInt(w[1], lineNo, 10, 400, "a tempo");
                continue;
            }
            if (w[0] != "play" || w.size() < 2)
                fail(lineNo, "a section holds \"play PATTERN\" and \"tempo\" lines");
            Play play{w[1], 0, 0, lineNo};
            for (size_t i = 2; i < w.size(); ++i) {
                if (w[i].rfind("from=", 0) == 0)
                    play.from = parseInt(w[i].substr(5), lineNo, 0, 10000, "from");
                else if (w[i].rfind("times=", 0) == 0)
                    play.times = parseInt(w[i].substr(6), lineNo, 1, 10000, "times");
                else
                    fail(lineNo, "unknown play option \"" + w[i] + "\"");
            }
            section->plays.push_back(play);
            continue;
        }
        if (w[0] == "resolution" && w.size() == 2) {
            resolution_ = uint32_t(parseInt(w[1], lineNo, 24, 3840, "the resolution"));
        } else if (w[0] == "tempo" && w.size() == 2) {
            tempo_ = parseInt(w[1], lineNo, 10, 400, "a tempo");
        } else if (w[0] == "meter" && w.size() == 2 && w[1].find('/') != std::string::npos) {
            numerator_ = parseInt(w[1].substr(0, w[1].find('/')), lineNo, 1, 32, "the meter's numerator");
            denominator_ =
                parseInt(w[1].substr(w[1].find('/') + 1), lineNo, 1, 32, "the meter's denominator");
            // n & (n - 1) is 0 just for powers of two: 6 & 5 = 4 is refused. toMidi stores the
            // denominator as an exponent and needs this.
            if (denominator_ & (denominator_ - 1))
                fail(lineNo, "the meter's denominator must be a power of two");
        } else if (w[0] == "channel" && w.size() == 3) {
            channels_[w[1]] = parseInt(w[2], lineNo, 1, 16, "a channel") - 1;
        } else if (w[0] == "pattern" && w.size() == 3) {
            if (patterns_.count(w[1])) fail(lineNo, "pattern \"" + w[1] + "\" is defined twice");
            pattern = &patterns_[w[1]];
            pattern->bars = parseInt(w[2], lineNo, 1, 1000, "a pattern's bars");
            blockLine = lineNo;
        } else if (w[0] == "section" && w.size() == 3) {
            sections_.push_back(
                {w[1], parseInt(w[2], lineNo, 1, 1000, "a section's bars"), std::nullopt, {}});
            section = &sections_.back();
            blockLine = lineNo;
        } else {
            fail(lineNo, "unknown line \"" + line + "\"");
        }
    }
    if (pattern || section) fail(blockLine, "block without \"end\"");
    if (sections_.empty()) fail(lineNo, "the score has no section");
}

std::map<std::string, std::vector<Event>> Compiler::renderPatterns() const {
    std::map<std::string, std::vector<Event>> rendered;
    for (const auto& [name, p] : patterns_) {
        std::vector<Event>& events = rendered[name];
        uint32_t span = uint32_t(p.bars) * barTicks();
        for (const PatternLine& line : p.lines) {
            // Each line starts again at tick 0. It may end early, which leaves silence, but not
            // run past the pattern's bars, or it would overlap the next round.
            uint32_t end = renderLine(line, events);
            if (end > span)
                fail(line.line, "this line lasts " + std::to_string(end) +
                                    " ticks, longer than the pattern's " + std::to_string(p.bars) +
                                    " bars (" + std::to_string(span) + " ticks)");
        }
    }
    return rendered;
}

std::vector<Event> Compiler::arrange(const std::map<std::string, std::vector<Event>>& rendered,
                                     uint32_t& endTick) const {
    std::vector<Event> events;
    auto tempoEvent = [&](uint32_t tick, double bpm) {
        // Microseconds per quarter note, rounded: 120 gives 500000 and 130 gives 461538. The
        // slowest tempo, 10, gives 6000000, which still fits the three bytes toMidi writes.
        events.push_back({tick, 1, events.size(), 0xFF, 0x51, 0, uint32_t(60000000.0 / bpm + 0.5)});
    };
    tempoEvent(0, tempo_);
    uint32_t start = 0;
    for (const Section& s : sections_) {
        uint32_t end = start + uint32_t(s.bars) * barTicks();
        // A section's tempo lasts until a later section sets another; nothing returns to the
        // opening tempo.
        if (s.tempo) tempoEvent(start, *s.tempo);
        for (const Play& play : s.plays) {
            auto found = patterns_.find(play.pattern);
            if (found == patterns_.end()) fail(play.line, "no pattern named \"" + play.pattern + "\"");
            uint32_t span = uint32_t(found->second.bars) * barTicks();
            uint32_t at = start + uint32_t(play.from) * barTicks();
            // With bars of 1536 ticks, a 4-bar pattern in a 6-bar section starts at 0 and 6144,
            // and its second round is cut at 9216. span is never 0, as the shortest bar is 24 * 4
            // * 1 / 32 = 3 ticks.
            for (int k = 0; at < end && (play.times == 0 || k < play.times); ++k, at += span)
                for (const Event& e : rendered.at(play.pattern)) {
                    uint32_t tick = at + e.tick;
                    bool noteOff = (e.status & 0xF0) == 0x80;
                    // Note offs past the section's end are kept and pulled back to it, so that a
                    // note cut short there does not hang; other events from that tick on are
                    // dropped.
                    if (tick >= end && !noteOff) continue;
                    if (noteOff) tick = std::min(tick, end);
                    events.push_back({tick, e.priority, events.size(), e.status, e.data1, e.data2, 0});
                }
        }
        start = end;
    }
    // On a shared tick a note off goes before a note on, so at gate 100 a repeated key ends and
    // restarts instead of being cut off at once. The sort must be stable: a tempo in the first
    // section shares tick 0 with the opening tempo and has to stay behind it.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        return a.priority < b.priority;
    });
    endTick = start;
    return events;
}

MidiFile Compiler::toMidi(const std::vector<Event>& events, uint32_t endTick) const {
    MidiFile file;
    file.format = 0;
    file.division = uint16_t(resolution_);
    MidiTrack track;
    MidiEvent meter;
    meter.status = 0xFF;
    meter.data1 = 0x58;
    // The file holds the denominator as a power of two: 8 is stored as 3.
    int log2den = 0;
    while ((1 << log2den) < denominator_) ++log2den;
    meter.payload = {uint8_t(numerator_), uint8_t(log2den), 24, 8};
    track.events.push_back(meter);
    for (const Event& e : events) {
        MidiEvent m;
        m.tick = e.tick;
        if (e.status == 0xFF) {
            uint32_t micros = e.micros;
            m.status = 0xFF;
            m.data1 = 0x51;
            m.payload = {uint8_t(micros >> 16), uint8_t(micros >> 8), uint8_t(micros)};
        } else {
            m.status = e.status;
            m.data1 = e.data1;
            m.data2 = e.data2;
        }
        track.events.push_back(std::move(m));
    }
    MidiEvent endOfTrack;
    // The end of the last section rather than the last event, so that closing silence counts.
    // arrange keeps each event within its section, so none lies after this tick.
    endOfTrack.tick = endTick;
    endOfTrack.status = 0xFF;
    endOfTrack.data1 = 0x2F;
    track.events.push_back(endOfTrack);
    file.tracks.push_back(std::move(track));
    return file;
}

} // namespace

MidiFile compileScore(const std::string& text, const std::string& origin) {
    return Compiler(origin).compile(text);
}

} // namespace authoring
