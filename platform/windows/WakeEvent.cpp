/*
 * Wraps a Win32 auto-reset event: one signal ends one wait, and an early signal is kept for the
 * next wait.
 */
#include "platform/WakeEvent.h"

#include "platform/windows/Win32.h"

namespace platform {

struct WakeEvent::Impl {
    HANDLE event;
};

bool WakeEvent::create() {
    // An existing event is kept, together with any pending signal.
    if (impl) return true;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr); // auto-reset, not signalled
    if (!event) return false;
    impl = new Impl{event};
    return true;
}

void WakeEvent::destroy() {
    if (!impl) return;
    CloseHandle(impl->event);
    delete impl;
    impl = nullptr;
}

void WakeEvent::signal() {
    if (impl) SetEvent(impl->event);
}

bool WakeEvent::wait(uint32_t milliseconds) {
    if (!impl) {
        // Still takes the full time, so a loop around wait does not spin.
        Sleep(milliseconds);
        return false;
    }
    return WaitForSingleObject(impl->event, milliseconds) == WAIT_OBJECT_0;
}

} // namespace platform
