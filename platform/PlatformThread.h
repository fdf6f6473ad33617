// A thread of our own with a timed wait for its end: the audio output needs to
// give up waiting for its feeder thread after a while, which std::thread
// cannot, and to raise the thread's priority, which the standard library does
// not offer.
#pragma once

#include <cstdint>

namespace platform {

// Raises the calling thread as PlatformThread::raisePriority does; for the
// threads that sound devices run on their own.
void raiseCurrentThreadPriority();

class PlatformThread {
  public:
    using Entry = void (*)(void* argument);

    // Starts entry(argument) at once. False when no thread could be made.
    bool start(Entry entry, void* argument);

    // Asks for the highest priority the system grants this process; where it
    // grants none, the thread goes on at its normal priority.
    void raisePriority();

    // Waits at most `milliseconds` for the thread to end; true once it has
    // ended (also when no thread was started).
    bool waitForEnd(uint32_t milliseconds);

    // Waits, without limit, until the thread has ended and frees what start
    // made. Harmless when nothing was started or it was already released.
    void release();

    bool started() const { return impl != nullptr; }

  private:
    struct Impl;
    Impl* impl = nullptr;
};

} // namespace platform
