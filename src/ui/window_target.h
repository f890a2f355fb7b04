#pragma once

#include <windows.h>

#include <atomic>

#include "base/message_target.h"

// A window as a MessageTarget: worker threads post to it with PostMessageW. The handle may
// be changed or cleared at any time; a post to no window fails.
namespace corvale::ui {

class WindowTarget final : public MessageTarget {
public:
    explicit WindowTarget(HWND window = nullptr) : window_(window) {}

    void SetWindow(HWND window) { window_.store(window); }

    bool Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        HWND window = window_.load();
        return window != nullptr && PostMessageW(window, message, wParam, lParam) != 0;
    }

private:
    std::atomic<HWND> window_;
};

}  // namespace corvale::ui
