#include "speech/SpeechTables.h"

#include "speech/SpeechTableData.inc"

void expandElementTable(float rows[elementRowCount][elementColumnCount]) {
    // One running sum for the whole block: each column starts from where the
    // previous one ended, which keeps the differences small.
    int32_t running = 0;
    const int8_t* difference = elementDifferences;
    for (int32_t column = 0; column < elementColumnCount; ++column) {
        const int32_t scale = elementColumnScales[column];
        for (int32_t row = 0; row < elementRowCount; ++row) {
            running += *difference++;
            rows[row][column] = static_cast<float>(scale * running);
        }
    }
}

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

int32_t phonemeLookup(const char* text, int32_t* matchLength) {
    for (int32_t entry = 0; entry < namedPhonemeCount; ++entry) {
        const char* name = phonemeTable[entry].name;
        int32_t length = 0;
        // A terminator in the text differs from every name letter, so the
        // comparison stops there and never reads beyond it.
        while (length < 4 && name[length] != 0 && lowerAscii(text[length]) == name[length]) ++length;
        if (length > 0 && (length == 4 || name[length] == 0)) {
            *matchLength = length;
            return entry;
        }
    }
    *matchLength = 0;
    return -1;
}
