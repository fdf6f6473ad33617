// The progress line that render and stats show on a terminal (standard
// error): a bar, the position against the song's total length, and the time
// left, estimated from the speed so far. Nothing is shown when standard error
// is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace tools {

class Progress {
  public:
    // total: frames the work will take (the song's length; 0 when unknown).
    Progress(uint64_t totalFrames, uint32_t rate);
    void update(uint64_t doneFrames);
    void finish();

  private:
    bool shown_;
    uint64_t total_;
    uint32_t rate_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace tools
