// Threads on Linux: a std::thread plus a flag and condition for the timed
// wait; the priority goes up through the real-time scheduler where the
// process may use it, else to the lowest nice value the process may take.
#include "platform/PlatformThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct PlatformThread::Impl {
    Entry entry;
    void* argument;
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;
    pid_t tid = 0; // the kernel's id of the thread, for its nice value
    std::thread thread;
};

bool PlatformThread::start(Entry entry, void* argument) {
    release();
    impl = new Impl;
    impl->entry = entry;
    impl->argument = argument;
    try {
        impl->thread = std::thread([state = impl] {
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                state->tid = static_cast<pid_t>(syscall(SYS_gettid));
                state->endedSignal.notify_all();
            }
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

namespace {

// A modest real-time priority: enough to beat ordinary work, far below the
// system's own audio and interrupt threads.
bool realTime(pthread_t thread) {
    sched_param param{};
    int low = sched_get_priority_min(SCHED_FIFO);
    int high = sched_get_priority_max(SCHED_FIFO);
    param.sched_priority = low + 10 < high ? low + 10 : low;
    return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

// Without real-time scheduling: the lowest nice value allowed (root or
// RLIMIT_NICE may allow below 0), found by trying from -20 upwards.
void lowestNice(pid_t tid) {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) return;
    for (int nice = -20; nice < current; ++nice)
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return;
}

} // namespace

void PlatformThread::raisePriority() {
    if (!impl) return;
    // Refused without the right to it; then the thread stays where it is.
    if (realTime(impl->thread.native_handle())) return;
    pid_t tid = 0;
    {
        std::unique_lock<std::mutex> guard(impl->mutex);
        impl->endedSignal.wait_for(guard, std::chrono::seconds(1), [this] { return impl->tid != 0; });
        tid = impl->tid;
    }
    if (tid != 0) lowestNice(tid);
}

void raiseCurrentThreadPriority() {
    if (!realTime(pthread_self())) lowestNice(static_cast<pid_t>(syscall(SYS_gettid)));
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

} // namespace platform
