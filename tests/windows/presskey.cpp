// Presses Escape the way a user does, through the system's input queue: key
// down, a hold, key up. The player polls the key every 10 ms, so a tap
// shorter than that could fall between two polls; the default hold is 300 ms.
//
//     presskey.exe [HOLD_MS]
//
// Exits with 0 when the system took both events, 1 otherwise.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {
bool sendKey(WORD key, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = flags;
    return SendInput(1, &input, sizeof input) == 1;
}
} // namespace

int main(int argc, char** argv) {
    long hold = 300;
    if (argc > 1) {
        char* end = nullptr;
        hold = std::strtol(argv[1], &end, 10);
        if (argc > 2 || *end != '\0' || hold < 0 || hold > 60000) {
            std::fprintf(stderr, "usage: presskey [HOLD_MS]   (0 to 60000, default 300)\n");
            return 2;
        }
    }
    bool down = sendKey(VK_ESCAPE, 0);
    Sleep(static_cast<DWORD>(hold));
    bool up = sendKey(VK_ESCAPE, KEYEVENTF_KEYUP);
    if (!down || !up) {
        std::fprintf(stderr, "presskey: the system refused the key events (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    return 0;
}
