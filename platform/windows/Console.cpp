#include "platform/Console.h"

#include "platform/windows/Win32.h"

#include <atomic>
#include <cstring>

namespace platform {

namespace {
// Ctrl+C, Ctrl+Break and closing the console window end the program the same
// orderly way as Escape. The handler runs on a thread of the system's own.
std::atomic<bool> interrupted{false};
bool handlerInstalled = false;

BOOL WINAPI controlHandler(DWORD) {
    interrupted.store(true);
    return TRUE;
}
constexpr uint32_t keyPollMs = 10;

} // namespace

void consolePrint(const char* text) {
    static const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    WriteFile(output, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void* consoleWindow() {
    // The window in front at start, normally the console's own. Without one (a
    // program started in the background, or a system without a desktop
    // window in front) the desktop window serves, which the sound device
    // accepts for its cooperative level just as well.
    HWND window = GetForegroundWindow();
    if (!window) window = GetConsoleWindow();
    if (!window) window = GetDesktopWindow();
    return window;
}

void consoleBeginKeys() {
    interrupted.store(false);
    if (!handlerInstalled) handlerInstalled = SetConsoleCtrlHandler(controlHandler, TRUE) != 0;
}

bool consoleEscapePressed() {
    // The key's state is read globally, whichever window has the focus; the
    // top bit tells that it is down at this moment.
    return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0 || interrupted.load();
}

void consoleEndKeys() {
    if (handlerInstalled) SetConsoleCtrlHandler(controlHandler, FALSE);
    handlerInstalled = false;
}

void sleepMilliseconds(uint32_t milliseconds) {
    Sleep(milliseconds);
}

void consoleWaitForKeys(uint32_t milliseconds) {
    // The key's state can only be polled.
    Sleep(milliseconds < keyPollMs ? milliseconds : keyPollMs);
}

} // namespace platform
