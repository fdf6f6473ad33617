#include "platform/RecursiveLock.h"

#include "platform/windows/Win32.h"

namespace platform {

// A critical section may be entered again by the thread that holds it, which
// is exactly what the audio output's callback needs.
struct RecursiveLock::Impl {
    CRITICAL_SECTION section;
};

RecursiveLock::RecursiveLock() : impl(new Impl) {
    InitializeCriticalSection(&impl->section);
}

RecursiveLock::~RecursiveLock() {
    DeleteCriticalSection(&impl->section);
    delete impl;
}

void RecursiveLock::enter() {
    EnterCriticalSection(&impl->section);
}

void RecursiveLock::leave() {
    LeaveCriticalSection(&impl->section);
}

} // namespace platform
