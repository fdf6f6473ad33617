// The checked load alone, the cheapest way into the image reader: every
// refusal is one line, and for every accepted image each list and block the
// index records lies wholly inside the image.
//
// Input: the image harnesses' format (byte 0 picks a rate and is ignored
// here, the rest is the image), so that all of them share one corpus.
#include "player/SongImage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace player;

namespace {

const uint8_t* imageBegin;
const uint8_t* imageEnd;

void expectInside(const uint8_t* start, uint64_t bytes, const char* what, int32_t channel) {
    if (bytes == 0) return;
    if (start < imageBegin || start > imageEnd || bytes > uint64_t(imageEnd - start)) {
        std::fprintf(stderr, "load_fuzz: %s (channel %d) reaches outside the image\n", what, channel);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    imageBegin = data + 1;
    imageEnd = data + size;
    SongIndex index{};
    std::string error;
    if (!loadSongIndex(imageBegin, size - 1, index, &error)) {
        if (error.empty() || error.find('\n') != std::string::npos) {
            std::fprintf(stderr, "load_fuzz: refusal is not one line: \"%s\"\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    expectInside(index.tempoList.start, uint64_t(index.tempoList.count) * tempoRecordSize, "tempo list", -1);
    for (int32_t c = 0; c < songChannelCount; ++c) {
        const ChannelIndex& channel = index.channels[c];
        if (channel.noteCount == 0) continue;
        for (int32_t list = 0; list < channelListCount; ++list)
            expectInside(channel.lists[list].start,
                         uint64_t(channel.lists[list].count) * channelListRecordSize(list),
                         channelListName(list), c);
    }
    expectInside(index.globalParams, index.globalsSize, "global block", -1);
    expectInside(index.patchBank, index.patchSize, "patch bank", -1);
    if (index.speechContent) expectInside(index.speechContent, index.speechSize, "speech block", -1);
    // Each text the image supplies starts in the speech block and ends there.
    if (index.textCount != 0 && !index.speechContent) {
        std::fprintf(stderr, "load_fuzz: %u speech texts without a speech block\n", index.textCount);
        std::abort();
    }
    const uint8_t* speechEnd = index.textCount ? index.speechContent + index.speechSize : nullptr;
    for (uint32_t t = 0; t < index.textCount; ++t) {
        const auto* text = reinterpret_cast<const uint8_t*>(index.speechTexts.texts[t]);
        if (text < index.speechContent || text >= speechEnd ||
            !std::memchr(text, 0, size_t(speechEnd - text))) {
            std::fprintf(stderr, "load_fuzz: speech text %u is not a string inside the speech block\n", t);
            std::abort();
        }
    }
    return 0;
}
