#include "speech/SpeechTables.h"

namespace speech {

#include "speech/SpeechTableData.inc"

// Each change was measured on its own with scripts/measure-speech.py.
const ElementChange clearElementChanges[clearElementChangeCount] = {
    // "s": the noise centred near 5.5 kHz instead of 3.5 kHz; less from the
    // formant resonators, more from the two high ones.
    {54, ElementColumn::level2, 20},
    {54, ElementColumn::level3, 30},
    {54, ElementColumn::level4, 45},
    {54, ElementColumn::levelHigh, 60},
    // "s", "sh" and "th": no low rumble of noise through the nasal resonator.
    {54, ElementColumn::levelNasal, -16},
    {55, ElementColumn::levelNasal, -16},
    {57, ElementColumn::levelNasal, -16},
    // The closures of "t" and "k" are silent; the burst after them stands out.
    {56, ElementColumn::levelNasal, -16},
    {56, ElementColumn::levelHigh, -1},
    {31, ElementColumn::levelHigh, -1},
    // "ay" starts from a central open vowel, not from the back one of "aa",
    // which was heard as "four" in "five" and as "one" in "nine".
    {28, ElementColumn::f2, 1240},
};

void expandElementTable(float rows[speech::elementRowCount][speech::elementColumnCount]) {
    // One running sum for the whole block: each column starts from where the
    // previous one ended, which keeps the differences small.
    int32_t running = 0;
    const int8_t* difference = speech::elementDifferences;
    for (int32_t column = 0; column < speech::elementColumnCount; ++column) {
        const int32_t scale = speech::elementColumnScales[column];
        for (int32_t row = 0; row < speech::elementRowCount; ++row) {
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
    for (int32_t entry = 0; entry < speech::namedPhonemeCount; ++entry) {
        const char* name = speech::phonemeTable[entry].name;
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

} // namespace speech
