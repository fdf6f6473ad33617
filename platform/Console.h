// What the program needs of the console: one write to standard output, the
// Escape key, a pause, and the window the sound device attaches to.
//
// Watching for Escape differs by system. Windows reads the key's state
// globally. Linux has no global key state: it puts the controlling terminal in
// non-canonical, no-echo mode and takes a lone Escape byte as the key (a byte
// that starts an escape sequence, such as an arrow key, does not count);
// without a terminal an Escape byte on standard input counts. On both, an
// interrupt (Ctrl+C, or SIGTERM on Linux) counts as Escape too, so that the
// program shuts down in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Writes the zero-terminated text to standard output with a single write; the
// result is not examined.
void consolePrint(const char* text);

// The window for the sound device's cooperative level (may be null).
void* consoleWindow();

// Starts watching the keyboard and the interrupt signals. The terminal (where
// one was changed) is restored by consoleEndKeys and also on exit.
void consoleBeginKeys();

// True once Escape was pressed or an interrupt came since consoleBeginKeys.
bool consoleEscapePressed();

// Stops watching and puts the terminal back as it was. Harmless twice.
void consoleEndKeys();

void sleepMilliseconds(uint32_t milliseconds);

// Waits until Escape may have come: at most `milliseconds`, and less where a
// key can end the wait. Windows, which polls the key's state, sleeps one poll
// period (10 ms) at most. Linux sleeps until a byte or an interrupt arrives
// (after a lone ESC byte at most 10 ms, to tell it from an escape sequence),
// so a player waiting for Escape does not wake a hundred times a second.
void consoleWaitForKeys(uint32_t milliseconds);

// True when standard error is a terminal (the tools show progress there).
bool consoleErrorIsTerminal();
bool consoleOutputIsTerminal();

} // namespace platform
