/*
 * Asks the terminal driver for a stream's size and falls back on the environment for the width
 * alone.
 */
#include "cli/terminal_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace corvale::cli {

TerminalSize SizeOfTerminal(std::FILE* stream) {
    TerminalSize size;
    const int fd = fileno(stream);
    winsize window{};
    if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &window) == 0) {
        size.columns = window.ws_col;
        size.rows = window.ws_row;
    }
    if (size.columns == 0) {
        // Text that does not start with a number gives 0, which means unknown.
        if (const char* columns = std::getenv("COLUMNS")) size.columns = std::atoi(columns);
    }
    return size;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace corvale::cli
