#pragma once

#include <windows.h>

#include <memory>

// The main window's registration for WM_DEVICECHANGE on HID interfaces that arrive
// (DBT_DEVICEARRIVAL) or leave (DBT_DEVICEREMOVECOMPLETE); unregistered when destroyed.
namespace corvale::ui {

class HidNotification {
public:
    // Null when the HID library is missing or the system refuses the registration.
    static std::unique_ptr<HidNotification> Register(HWND window);
    ~HidNotification();
    HidNotification(const HidNotification&) = delete;
    HidNotification& operator=(const HidNotification&) = delete;

private:
    explicit HidNotification(HDEVNOTIFY handle) : handle_(handle) {}
    HDEVNOTIFY handle_;
};

}  // namespace corvale::ui
