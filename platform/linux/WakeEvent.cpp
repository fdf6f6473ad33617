// The auto-reset event on Linux: a flag under a mutex with a condition.
#include "platform/WakeEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct WakeEvent::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
};

bool WakeEvent::create() {
    // Drops any earlier event and its pending signal; no other thread may be inside signal or wait
    // then, since destroy deletes the mutex they use.
    destroy();
    impl = new Impl;
    return true;
}

void WakeEvent::destroy() {
    delete impl;
    impl = nullptr;
}

void WakeEvent::signal() {
    if (!impl) return;
    std::lock_guard<std::mutex> guard(impl->mutex);
    // The flag outlasts the notification: a signal sent before anyone waits ends the next wait at
    // once, and several such signals count as one.
    impl->signalled = true;
    impl->cv.notify_one();
}

bool WakeEvent::wait(uint32_t milliseconds) {
    if (!impl) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return false;
    }
    std::unique_lock<std::mutex> guard(impl->mutex);
    bool woken =
        impl->cv.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return impl->signalled; });
    // Cleared while the mutex is still held, so one signal ends one wait.
    impl->signalled = false;
    return woken;
}

} // namespace platform
