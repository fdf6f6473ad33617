/*
 * Turns the bytes of a Standard MIDI File into tracks of events with absolute ticks, and such
 * tracks back into bytes. Parsing moves one cursor through the header and then chunk by chunk;
 * every read is given the end it may not cross, so a bad length inside a track is caught at that
 * track's border. Errors leave by exception, so a caller gets a whole file or none.
 */
#include "authoring/MidiFile.h"

#include "authoring/FileBytes.h"

#include <cstdio>

namespace authoring {

namespace {

// A cursor over the caller's bytes. It holds references only, so the bytes and the name must
// outlive it. The reading methods take `end` as an argument because one cursor serves both the
// whole file and single chunks.
class Reader {
  public:
    Reader(const std::vector<uint8_t>& bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    [[noreturn]] void fail(const std::string& what, size_t offset) const {
        throw AuthoringError(name_ + ": " + what + " at byte offset " + std::to_string(offset));
    }
    size_t pos() const { return pos_; }
    void seek(size_t p) { pos_ = p; }
    bool atEnd(size_t end) const { return pos_ >= end; }

    uint8_t byte(size_t end) {
        if (pos_ >= end) fail("unexpected end of data", pos_);
        return bytes_[pos_++];
    }
    uint32_t be(int width, size_t end) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | byte(end);
        return v;
    }
    // Variable-length quantity: at most four bytes, 28 bits.
    uint32_t vlq(size_t end) {
        size_t start = pos_;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = byte(end);
            // Seven bits per byte, highest group first; a clear top bit ends the number. 0x83 0x60
            // gives 3 * 128 + 96 = 480.
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        fail("variable-length number longer than four bytes", start);
    }
    std::vector<uint8_t> take(uint32_t n, size_t end) {
        // Compared with what is left, so a huge n is refused before pos_ + n is formed. This needs
        // pos_ <= end, or the subtraction wraps.
        if (n > end - pos_) fail("length " + std::to_string(n) + " runs past the end of its chunk", pos_);
        std::vector<uint8_t> out(bytes_.begin() + long(pos_), bytes_.begin() + long(pos_ + n));
        pos_ += n;
        return out;
    }
    size_t size() const { return bytes_.size(); }

  private:
    const std::vector<uint8_t>& bytes_;
    const std::string& name_;
    size_t pos_ = 0;
};

int dataBytesOf(uint8_t status) {
    uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

MidiTrack parseTrack(Reader& in, size_t end) {
    MidiTrack track;
    // Wider than the stored tick, so the sum cannot wrap before the range check below sees it.
    uint64_t tick = 0;
    uint8_t running = 0;
    while (!in.atEnd(end)) {
        size_t eventStart = in.pos();
        tick += in.vlq(end);
        if (tick > 0xFFFFFFFFull) in.fail("event time beyond 2^32 ticks", eventStart);
        MidiEvent event;
        event.tick = uint32_t(tick);
        uint8_t first = in.byte(end);
        if (first == 0xFF) {
            event.status = 0xFF;
            event.data1 = in.byte(end);
            uint32_t length = in.vlq(end);
            event.payload = in.take(length, end);
            bool endOfTrack = event.data1 == 0x2F;
            track.events.push_back(std::move(event));
            // Bytes after the end-of-track event are not parsed; parseMidiFile seeks to the
            // chunk's end anyway.
            if (endOfTrack) break;
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            event.status = first;
            uint32_t length = in.vlq(end);
            event.payload = in.take(length, end);
            running = 0; // system exclusive cancels running status
            track.events.push_back(std::move(event));
            continue;
        }
        if (first >= 0xF1) {
            char text[48];
            std::snprintf(text, sizeof text, "system message 0x%02X inside a track", first);
            in.fail(text, eventStart);
        }
        uint8_t status;
        // Under running status the byte just read is already the first data byte: after 0x90 60
        // 100, a delta time followed by 64 100 is another note-on.
        if (first & 0x80) {
            status = first;
            running = first;
            event.data1 = in.byte(end);
        } else {
            if (!running) in.fail("data byte without a status byte", eventStart);
            status = running;
            event.data1 = first;
        }
        event.status = status;
        if (dataBytesOf(status) == 2) event.data2 = in.byte(end);
        // One test covers both bytes, as data2 stays 0 for messages with a single data byte.
        if ((event.data1 | event.data2) & 0x80) in.fail("data byte above 127", eventStart);
        track.events.push_back(std::move(event));
    }
    return track;
}

void putBe(std::vector<uint8_t>& out, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// Splits v into 7-bit groups from the low end and writes them in reverse, with the top bit set on
// all but the last: 480 is split into 0x60, 0x03 and goes out as 0x83 0x60. Five groups hold any
// 32-bit value, and 0 still yields one byte.
void putVlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

} // namespace

MidiFile parseMidiFile(const std::vector<uint8_t>& bytes, const std::string& name) {
    Reader in(bytes, name);
    size_t fileEnd = bytes.size();
    if (bytes.size() < 14 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd')
        in.fail("not a Standard MIDI File (no MThd header)", 0);
    in.seek(4);
    uint32_t headerLength = in.be(4, fileEnd);
    // The size check above guarantees 14 bytes, so the subtraction cannot wrap.
    if (headerLength < 6 || headerLength > fileEnd - 8) in.fail("bad header length", 4);
    MidiFile file;
    file.format = uint16_t(in.be(2, fileEnd));
    uint32_t trackCount = in.be(2, fileEnd);
    file.division = uint16_t(in.be(2, fileEnd));
    if (file.format > 1)
        in.fail("format " + std::to_string(file.format) + " is not supported (only formats 0 and 1)", 8);
    if (file.division & 0x8000)
        in.fail("SMPTE time division is not supported (only ticks per quarter note)", 12);
    if (file.division == 0) in.fail("time division of 0 ticks per quarter note", 12);
    if (file.format == 0 && trackCount != 1)
        in.fail("format 0 file with " + std::to_string(trackCount) + " tracks", 10);
    // The declared length, not the 6 bytes read so far, decides where the first chunk starts.
    in.seek(8 + headerLength);

    // Only track chunks count towards trackCount; others may stand between them.
    while (file.tracks.size() < trackCount) {
        size_t chunkStart = in.pos();
        if (fileEnd - chunkStart < 8)
            in.fail("file ends after " + std::to_string(file.tracks.size()) + " of " +
                        std::to_string(trackCount) + " tracks",
                    chunkStart);
        bool isTrack = bytes[chunkStart] == 'M' && bytes[chunkStart + 1] == 'T' &&
                       bytes[chunkStart + 2] == 'r' && bytes[chunkStart + 3] == 'k';
        in.seek(chunkStart + 4);
        uint32_t length = in.be(4, fileEnd);
        // Keeps `end` inside the file, which parseTrack depends on: its reads are checked against
        // `end` alone.
        if (length > fileEnd - in.pos())
            in.fail("chunk length " + std::to_string(length) + " runs past the end of the file",
                    chunkStart + 4);
        size_t end = in.pos() + length;
        if (isTrack) file.tracks.push_back(parseTrack(in, end));
        in.seek(end); // unknown chunks are skipped, as the file format asks
    }
    return file;
}

std::vector<uint8_t> serializeMidiFile(const MidiFile& file) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    putBe(out, 6, 4);
    putBe(out, file.format, 2);
    putBe(out, uint32_t(file.tracks.size()), 2);
    putBe(out, file.division, 2);
    for (const MidiTrack& track : file.tracks) {
        // Built apart first, because the chunk's length is written ahead of its data.
        std::vector<uint8_t> body;
        uint32_t previous = 0;
        bool ended = false;
        for (const MidiEvent& e : track.events) {
            // Ticks must not decrease within a track: the difference is unsigned and would wrap to
            // a huge delta time.
            putVlq(body, e.tick - previous);
            previous = e.tick;
            if (e.status == 0xFF) {
                body.push_back(0xFF);
                body.push_back(e.data1);
                putVlq(body, uint32_t(e.payload.size()));
                body.insert(body.end(), e.payload.begin(), e.payload.end());
                ended = e.data1 == 0x2F;
            } else if (e.status == 0xF0 || e.status == 0xF7) {
                body.push_back(e.status);
                putVlq(body, uint32_t(e.payload.size()));
                body.insert(body.end(), e.payload.begin(), e.payload.end());
            } else {
                body.push_back(e.status);
                body.push_back(e.data1);
                if (dataBytesOf(e.status) == 2) body.push_back(e.data2);
            }
        }
        if (!ended) {
            putVlq(body, 0);
            body.insert(body.end(), {0xFF, 0x2F, 0x00});
        }
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBe(out, uint32_t(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

MidiFile readMidiFile(const std::string& path) {
    return parseMidiFile(readFileBytes(path), path);
}

} // namespace authoring
