// The song image format's layout and limits, shared by the reader
// (player/SongImage), the writer (authoring/SongImageWriter) and the tests.
//
// An image is one little-endian block: a 12-byte header (ticksPerBeat,
// lengthTicks, tempoCount), the tempo list, 16 channel blocks (a noteCount,
// and when it is not 0 the nine other list counts and all ten lists), then
// three sized blocks: the global parameters, the patch bank and the speech
// texts. Every list is stored in byte planes: three planes of 24-bit deltas,
// then one plane per value byte, each value a difference from the previous
// record's, modulo 256.
#pragma once

#include <cstdint>

namespace player {

inline constexpr int32_t songChannelCount = 16;
inline constexpr int32_t channelListCount = 10;
inline constexpr int32_t controllerListCount = 7;
inline constexpr uint32_t songHeaderSize = 12;
inline constexpr uint32_t tempoRecordSize = 10;
inline constexpr uint32_t maxDelta = 0xFFFFFF; // a delta is three bytes

// ticksPerBeat * 10000 must fit 32 bits.
inline constexpr uint32_t maxTicksPerBeat = 429496;

// The sized blocks.
inline constexpr uint32_t maxGlobalsSize = 16384;
inline constexpr uint32_t maxPatchSize = 1048576;
// The speech block: a count of texts, their offsets, the zero-ended texts. A
// block of speechFallbackSize bytes or more (or none) makes every text " ".
inline constexpr uint32_t speechFallbackSize = 8192;
inline constexpr uint32_t maxSpeechSize = speechFallbackSize - 1;
// The player's table of text addresses; an image holds at most this many texts.
inline constexpr int32_t speechTextCount = 256;

// The ten lists of a channel, in image order. Controller list k (1..7) is
// FirstControllerList + k - 1.
enum ChannelList : int32_t {
    NoteList = 0,
    ProgramList = 1,
    BendList = 2,
    FirstControllerList = 3,
};

// Record size in bytes (= number of planes) of each channel list.
inline constexpr uint32_t channelListRecordSize(int32_t list) {
    return (list == NoteList || list == BendList) ? 5 : 4;
}

static_assert(channelListCount == FirstControllerList + controllerListCount);
static_assert(uint64_t(maxTicksPerBeat) * 10000 <= UINT32_MAX &&
              uint64_t(maxTicksPerBeat + 1) * 10000 > UINT32_MAX);

} // namespace player
