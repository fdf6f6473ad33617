// Threads on Linux: a std::thread plus a flag and condition for the timed
// wait; the priority goes up through the real-time scheduler where the
// process may use it.
#include "platform/PlatformThread.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct PlatformThread::Impl {
    Entry entry;
    void* argument;
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;
    std::thread thread;
};

bool PlatformThread::start(Entry entry, void* argument) {
    release();
    impl = new Impl;
    impl->entry = entry;
    impl->argument = argument;
    try {
        impl->thread = std::thread([state = impl] {
            state->entry(state->argument);
            std::lock_guard<std::mutex> guard(state->mutex);
            state->ended = true;
            state->endedSignal.notify_all();
        });
    } catch (...) {
        delete impl;
        impl = nullptr;
        return false;
    }
    return true;
}

void PlatformThread::raisePriority() {
    if (!impl) return;
    // A modest real-time priority: enough to beat ordinary work, far below
    // the system's own audio and interrupt threads. Refused without the
    // right to it, and then the thread simply stays where it is.
    sched_param param{};
    int low = sched_get_priority_min(SCHED_FIFO);
    int high = sched_get_priority_max(SCHED_FIFO);
    param.sched_priority = low + 10 < high ? low + 10 : low;
    pthread_setschedparam(impl->thread.native_handle(), SCHED_FIFO, &param);
}

bool PlatformThread::waitForEnd(uint32_t milliseconds) {
    if (!impl) return true;
    std::unique_lock<std::mutex> guard(impl->mutex);
    return impl->endedSignal.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                      [this] { return impl->ended; });
}

void PlatformThread::release() {
    if (!impl) return;
    if (impl->thread.joinable()) impl->thread.join();
    delete impl;
    impl = nullptr;
}
