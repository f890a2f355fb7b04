#pragma once

#include <string>

// Keeps Windows from sleeping while a device is being written: a system-required power
// request, which also names the reason in `powercfg /requests`; where none can be made, the
// thread's execution state. Neither stops the sleep a user asks for (the lid, the power
// button): that is met by the program's WM_POWERBROADCAST handling.
namespace corvale {

class KeepAwake {
public:
    KeepAwake() = default;
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    ~KeepAwake() { Release(); }

    // True when the machine is held awake. Hold and Release on the same thread.
    bool Hold(const std::wstring& reason);
    void Release();

private:
    void* request_ = nullptr;  // the power request's handle
    bool executionState_ = false;
};

}  // namespace corvale
