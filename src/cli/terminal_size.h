#pragma once

#include <cstdio>

// The width and height of the terminal a stream writes to, for wrapping and paging.
namespace corvale::cli {

struct TerminalSize {
    int columns = 0;  // 0: not a terminal (or its size is unknown)
    int rows = 0;
};

// The size of the terminal behind `stream`; COLUMNS stands in when the terminal does not say.
TerminalSize SizeOfTerminal(std::FILE* stream);

// Whether standard output is a terminal rather than a file or a pipe.
bool StdoutIsTerminal();

}  // namespace corvale::cli
