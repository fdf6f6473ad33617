// Whether standard error (or output) is a terminal, on either system: the one console
// query the tools make that both C libraries answer alike.
#include "platform/Console.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32
bool consoleErrorIsTerminal() {
    return _isatty(2) != 0;
}
bool consoleOutputIsTerminal() {
    return _isatty(1) != 0;
}
#else
bool consoleErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}
bool consoleOutputIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}
#endif

} // namespace platform
