/*
 * Measures the visible window of the console behind a stream, falling back on the COLUMNS
 * environment variable when no width came from the console.
 */
#include "cli/terminal_size.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>

namespace corvale::cli {

TerminalSize SizeOfTerminal(std::FILE* stream) {
    TerminalSize size;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info)) {
        // The window's edges are inclusive: Left 0 and Right 79 make 80 columns.
        size.columns = info.srWindow.Right - info.srWindow.Left + 1;
        size.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
    if (size.columns == 0) {
        if (const char* columns = std::getenv("COLUMNS")) size.columns = std::atoi(columns);
    }
    return size;
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace corvale::cli
