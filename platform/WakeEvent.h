// An auto-reset event: signal() wakes one wait (or the next one, if nobody
// waits yet), and the wait consumes the signal. The feeder thread waits on it
// with a timeout so that it runs both periodically and on demand.
#pragma once

#include <cstdint>

namespace platform {

class WakeEvent {
  public:
    // Makes the event, not signalled. False when the system refuses.
    bool create();
    void destroy(); // harmless when not created

    void signal();

    // Waits at most `milliseconds`; true when woken by signal().
    bool wait(uint32_t milliseconds);

    bool created() const { return impl != nullptr; }

  private:
    struct Impl;
    Impl* impl = nullptr;
};

} // namespace platform
