/*
 * Runs an entry function on a Win32 thread, with an Impl that holds the handle and what the new
 * thread reads. release waits for the thread to end before it frees the Impl, so the thread cannot
 * be left with a deleted one. A second start is refused until release has run, even if the first
 * thread has already ended.
 */
#include "platform/PlatformThread.h"

#include "platform/windows/Win32.h"

namespace platform {

struct PlatformThread::Impl {
    HANDLE thread = nullptr;
    Entry entry = nullptr;
    void* argument = nullptr;

    static DWORD WINAPI main(void* parameter) {
        auto* self = static_cast<Impl*>(parameter);
        self->entry(self->argument);
        return 0;
    }
};

bool PlatformThread::start(Entry entry, void* argument) {
    if (impl) return false;
    // Filled before CreateThread, because the new thread may read entry and argument before that
    // call returns.
    auto* made = new Impl{nullptr, entry, argument};
    made->thread = CreateThread(nullptr, 0, Impl::main, made, 0, nullptr);
    if (!made->thread) {
        delete made;
        return false;
    }
    impl = made;
    return true;
}

void PlatformThread::raisePriority() {
    // The result does not matter: at normal priority the ring's 371 ms still
    // cover ordinary scheduling delays.
    if (impl) SetThreadPriority(impl->thread, THREAD_PRIORITY_HIGHEST);
}

void raiseCurrentThreadPriority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

bool PlatformThread::waitForEnd(uint32_t milliseconds) {
    if (!impl) return true;
    return WaitForSingleObject(impl->thread, milliseconds) == WAIT_OBJECT_0;
}

void PlatformThread::release() {
    if (!impl) return;
    WaitForSingleObject(impl->thread, INFINITE);
    CloseHandle(impl->thread);
    delete impl;
    impl = nullptr;
}

} // namespace platform
