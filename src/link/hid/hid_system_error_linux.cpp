#include "link/hid/hid_system_error.h"

#include <cstring>

namespace corvale {

namespace {

// strerror_r comes in two forms; the overloads take whichever this C library declares.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }

}  // namespace

HidSystemError DescribeSystemError(int code) {
    HidSystemError error{code, {}};
    if (code == 0) return error;
    // strerror itself may share one buffer between threads; the reader and the writers fail apart.
    char buffer[256] = {};
    if (const char* text = ErrorText(strerror_r(code, buffer, sizeof buffer), buffer)) error.text = text;
    return error;
}

}  // namespace corvale
