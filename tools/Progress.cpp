/*
 * Draws a progress line on standard error that rewrites itself in place. The constructor fixes the
 * total and the start time, update() redraws at most every 200 ms, and finish() blanks the line
 * for whatever is printed next.
 */
#include "tools/Progress.h"

#include "platform/Console.h"
#include "tools/SongLength.h"

#include <cstdio>
#include <string>

namespace tools {

using namespace platform;

// Setting last_ one second back lets the first update() through the throttle; it needs start_
// initialized first, as the declaration order ensures.
Progress::Progress(uint64_t totalFrames, uint32_t rate)
    : shown_(consoleErrorIsTerminal()), total_(totalFrames), rate_(rate),
      start_(std::chrono::steady_clock::now()), last_(start_ - std::chrono::seconds(1)) {}

void Progress::update(uint64_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double position = double(done) / rate_;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string line;
    // This test also keeps total_ - done from wrapping below zero.
    if (total_ > 0 && done <= total_) {
        const int percent = int(done * 100 / total_);
        const int filled = percent * 30 / 100;
        line.append(1, '[').append(size_t(filled), '#').append(size_t(30 - filled), ' ').append("] ");
        char text[96];
        std::snprintf(text, sizeof text, "%3d%%  %s of %s", percent, clockText(position).c_str(),
                      clockText(double(total_) / rate_).c_str());
        line += text;
        // Assumes steady speed: 10 s for a quarter of the frames leaves 30 s.
        if (done > 0 && elapsed > 0.5)
            line += ", " + clockText(elapsed * double(total_ - done) / double(done)) + " left";
    } else {
        line = clockText(position) + (total_ > 0 ? " (the song has ended; fading out)" : "");
    }
    // Padding to 78 columns wipes the rest of a longer previous line.
    std::fprintf(stderr, "\r%-78s", line.c_str());
    std::fflush(stderr);
}

void Progress::finish() {
    if (shown_) std::fprintf(stderr, "\r%-78s\r", "");
}

} // namespace tools
