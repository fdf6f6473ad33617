#include "authoring/TomlText.h"

#include <string_view>

namespace authoring {

namespace {

// Counts the dots of each run of text between TOML's separators (= , [ ] { }
// and line ends), skipping strings and comments, and reports the first run
// with too many. A value has at most one dot (a float, a time), so only keys
// can come near the limit; the dots inside a quoted key part do not count.
void checkKeyDepth(std::string_view text, const std::string& origin) {
    int line = 1, column = 1, dots = 0;
    size_t i = 0;
    auto advanceTo = [&](size_t end) {
        for (end = std::min(end, text.size()); i < end; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    };
    while (i < text.size()) {
        char c = text[i];
        std::string_view rest = text.substr(i);
        bool basic = c == '"';
        if (rest.starts_with(R"(""")") || rest.starts_with("'''")) {
            // A multi-line string ends at the first unescaped run of three
            // quotes; up to two more quotes of that run belong to the string.
            std::string_view close = rest.substr(0, 3);
            size_t j = i + 3;
            while (j < text.size() && !text.substr(j).starts_with(close))
                j += (basic && text[j] == '\\') ? 2 : 1;
            j += 3;
            for (int extra = 0; extra < 2 && j < text.size() && text[j] == c; ++extra) ++j;
            advanceTo(j);
        } else if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != c && text[j] != '\n')
                j += (basic && text[j] == '\\') ? 2 : 1;
            advanceTo(j + 1);
        } else if (c == '#') {
            advanceTo(text.find('\n', i));
        } else {
            if (c == '.' && ++dots >= maxKeyDepth)
                throw AuthoringError(origin + ":" + std::to_string(line) + ":" + std::to_string(column) +
                                     ": keys nest deeper than " + std::to_string(maxKeyDepth) + " levels");
            if (std::string_view("=,[]{}\n").find(c) != std::string_view::npos) dots = 0;
            advanceTo(i + 1);
        }
    }
}

} // namespace

toml::table parseTomlText(const std::string& text, const std::string& origin) {
    checkKeyDepth(text, origin);
    try {
        return toml::parse(text, origin);
    } catch (const toml::parse_error& e) {
        throw AuthoringError(origin + ":" + std::to_string(e.source().begin.line) + ":" +
                             std::to_string(e.source().begin.column) + ": " + std::string(e.description()));
    }
}

} // namespace authoring
