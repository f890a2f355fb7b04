#pragma once

#include <string>

#if defined(_WIN32)
#include "base/keep_awake_win32.h"
#endif

// Keeps the machine from sleeping, and the session from shutting down where the system lets
// a program say so, while an update runs. Where nothing can hold the session (Linux without
// logind on the system bus), Hold says so and the update goes on regardless.
namespace corvale::cli {

class SessionInhibitor {
public:
    SessionInhibitor() = default;
    SessionInhibitor(const SessionInhibitor&) = delete;
    SessionInhibitor& operator=(const SessionInhibitor&) = delete;
    ~SessionInhibitor() { Release(); }

    // `why` is what the system shows to a user who tries to sleep or shut down meanwhile.
    // True when a hold was taken. Call Hold and Release on the same thread.
    bool Hold(const std::string& why);
    void Release();
    bool Held() const { return held_; }

private:
    bool held_ = false;
    int handle_ = -1;  // the logind inhibitor's file descriptor, where there is one
#if defined(_WIN32)
    KeepAwake awake_;
#endif
};

}  // namespace corvale::cli
