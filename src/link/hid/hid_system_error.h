#pragma once

#include <string>

// The platform's own word on a failed open, read or write: errno and its text on Linux,
// GetLastError() and its message on Windows. Support tells "in use", "I/O error" and "gone"
// apart by it, where the kinds above it are too coarse.
namespace corvale {

struct HidSystemError {
    int code = 0;      // 0: no cause known
    std::string text;  // the system's text for `code` in UTF-8, without a trailing newline

    bool Known() const { return code != 0; }
};

// `code` with the system's text for it (errno on Linux, a Win32 error code on Windows).
HidSystemError DescribeSystemError(int code);

}  // namespace corvale
