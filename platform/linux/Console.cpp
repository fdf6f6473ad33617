// The console on Linux. Escape is a lone ESC byte on the controlling
// terminal (put in non-canonical, no-echo mode while we watch) or, without a
// terminal, on standard input. A byte that begins an escape sequence (arrow
// and function keys send ESC [ ... or ESC O x in one burst) or an Alt
// combination (ESC and a key) does not count: an ESC counts when nothing
// follows it within one poll, or when another ESC follows. SIGINT, SIGTERM
// and SIGHUP count as Escape, so Ctrl+C shuts down in the same order.
//
// Waiting for the key sleeps in poll() on the inputs and on a pipe that the
// signal handlers write to, so a waiting player wakes only when something
// came (after a lone ESC it looks again within escapeQuietMs).
#include "platform/Console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

volatile sig_atomic_t stopSignalled = 0;
volatile sig_atomic_t continued = 0;

// How long a lone ESC waits for the rest of an escape sequence.
constexpr int escapeQuietMs = 10;
// While the terminal belongs to another process group it cannot be watched;
// coming back to the foreground sends SIGCONT, and this bounds the wait anyway.
constexpr int backgroundLookMs = 250;

// The signal handlers' wake-up: a byte in this pipe ends a wait.
int signalPipe[2] = {-1, -1};

void notifyWaiter() {
    const int saved = errno;
    if (signalPipe[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = ::write(signalPipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

// Bytes of one input, read a burst at a time.
struct EscapeDecoder {
    enum class Mode { Plain, AfterEscape, ControlSequence, SingleShift };
    Mode mode = Mode::Plain;
    bool pressed = false;

    void feed(uint8_t b) {
        switch (mode) {
        case Mode::Plain:
            if (b == 0x1B) mode = Mode::AfterEscape;
            break;
        case Mode::AfterEscape:
            if (b == '[') {
                mode = Mode::ControlSequence;
            } else if (b == 'O') {
                mode = Mode::SingleShift;
            } else if (b == 0x1B) {
                pressed = true; // the first ESC stood alone; the second waits
            } else {
                mode = Mode::Plain; // Alt + key
            }
            break;
        case Mode::ControlSequence:
            if (b >= 0x40 && b <= 0x7E) mode = Mode::Plain;
            break;
        case Mode::SingleShift:
            mode = Mode::Plain;
            break;
        }
    }

    // Called when a poll found no new bytes (or the input ended).
    void quiet() {
        if (mode == Mode::AfterEscape) pressed = true;
        mode = Mode::Plain;
    }
};

struct Input {
    int fd = -1;
    bool ownsFd = false;
    bool isTerminal = false;
    bool ended = false;
    bool terminalChanged = false;
    termios saved{};
    EscapeDecoder decoder;
};

Input keyboard;   // the controlling terminal, if we may use it
Input standardIn; // standard input when it is not a terminal
bool watching = false;
bool exitHandlerInstalled = false;
struct sigaction previousActions[4];
const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onStopSignal(int) {
    stopSignalled = 1;
    notifyWaiter();
}
void onContinue(int) {
    continued = 1;
    notifyWaiter();
}

bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

void makeRaw(Input& in) {
    if (in.fd < 0 || !in.isTerminal || !inForeground(in.fd)) return;
    termios raw{};
    if (!in.terminalChanged) {
        if (tcgetattr(in.fd, &in.saved) != 0) return;
    }
    raw = in.saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in.fd, TCSANOW, &raw) == 0) in.terminalChanged = true;
}

void restoreTerminal(Input& in) {
    if (in.terminalChanged) tcsetattr(in.fd, TCSANOW, &in.saved);
    in.terminalChanged = false;
}

void restoreAtExit() {
    restoreTerminal(keyboard);
}

void closeInput(Input& in) {
    restoreTerminal(in);
    if (in.ownsFd && in.fd >= 0) ::close(in.fd);
    in = Input{};
}

void poll(Input& in) {
    if (in.fd < 0 || in.ended) return;
    if (in.isTerminal && !inForeground(in.fd)) return; // reading would stop us
    pollfd p{in.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) {
        in.decoder.quiet();
        return;
    }
    uint8_t bytes[64];
    ssize_t n = ::read(in.fd, bytes, sizeof bytes);
    if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) in.decoder.feed(bytes[i]);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        in.decoder.quiet();
        in.ended = true;
    }
}

} // namespace

void consolePrint(const char* text) {
    // A closed or broken standard output must go unnoticed, not end us.
    std::signal(SIGPIPE, SIG_IGN);
    ssize_t ignored = ::write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

void* consoleWindow() {
    return nullptr;
}

void consoleBeginKeys() {
    if (watching) return;
    watching = true;
    stopSignalled = 0;
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        signalPipe[0] = signalPipe[1] = -1;
    for (size_t i = 0; i < sizeof stopSignals / sizeof stopSignals[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(stopSignals[i], &action, &previousActions[i]);
    }
    struct sigaction action {};
    action.sa_handler = onContinue;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCONT, &action, &previousActions[3]);

    if (isatty(STDIN_FILENO)) {
        keyboard.fd = STDIN_FILENO;
    } else {
        standardIn.fd = STDIN_FILENO;
        int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            keyboard.fd = tty;
            keyboard.ownsFd = true;
        }
    }
    if (keyboard.fd >= 0) {
        keyboard.isTerminal = true;
        makeRaw(keyboard);
        if (!exitHandlerInstalled) exitHandlerInstalled = std::atexit(restoreAtExit) == 0;
    }
}

bool consoleEscapePressed() {
    if (continued) {
        // Back from a stop (Ctrl+Z): the shell has put the terminal back.
        continued = 0;
        makeRaw(keyboard);
    }
    poll(keyboard);
    poll(standardIn);
    return stopSignalled || keyboard.decoder.pressed || standardIn.decoder.pressed;
}

void consoleEndKeys() {
    if (!watching) return;
    watching = false;
    closeInput(keyboard);
    closeInput(standardIn);
    for (size_t i = 0; i < sizeof stopSignals / sizeof stopSignals[0]; ++i)
        sigaction(stopSignals[i], &previousActions[i], nullptr);
    sigaction(SIGCONT, &previousActions[3], nullptr);
    for (int& fd : signalPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void sleepMilliseconds(uint32_t milliseconds) {
    timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

namespace {

// Adds an input to the poll set when a byte from it could be read now.
void watch(const Input& in, pollfd* set, nfds_t& count, int& timeout) {
    if (in.fd < 0 || in.ended) return;
    if (in.isTerminal && !inForeground(in.fd)) {
        if (timeout < 0 || timeout > backgroundLookMs) timeout = backgroundLookMs;
        return;
    }
    if (in.decoder.mode == EscapeDecoder::Mode::AfterEscape && (timeout < 0 || timeout > escapeQuietMs))
        timeout = escapeQuietMs;
    set[count++] = pollfd{in.fd, POLLIN, 0};
}

} // namespace

void consoleWaitForKeys(uint32_t milliseconds) {
    if (stopSignalled || continued) return;
    int timeout = milliseconds > 0x7FFFFFFFu ? -1 : static_cast<int>(milliseconds);
    pollfd set[3];
    nfds_t count = 0;
    if (signalPipe[0] >= 0) set[count++] = pollfd{signalPipe[0], POLLIN, 0};
    watch(keyboard, set, count, timeout);
    watch(standardIn, set, count, timeout);
    if (signalPipe[0] < 0 && (timeout < 0 || timeout > escapeQuietMs))
        timeout = escapeQuietMs; // no way to hear a signal
    if (::poll(set, count, timeout) > 0 && signalPipe[0] >= 0 && (set[0].revents & POLLIN)) {
        char drained[16];
        while (::read(signalPipe[0], drained, sizeof drained) > 0) {
        }
    }
}

} // namespace platform
