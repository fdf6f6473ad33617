// A lock that the thread holding it may take again. The audio output guards
// its fills with it, and a render callback may call back into the output
// (position, lock) while the feeder thread already holds it. It lives as long
// as its owner, so clients may take it whether or not the output is open.
#pragma once

namespace platform {

class RecursiveLock {
  public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void enter();
    void leave();

  private:
    struct Impl;
    Impl* impl;
};

} // namespace platform
