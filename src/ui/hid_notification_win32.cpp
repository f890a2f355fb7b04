/*
 * Registers a window for HID device notifications and ties the registration to the life of the
 * returned object.
 */
#include "ui/hid_notification_win32.h"

#include <dbt.h>

#include "link/hid/hid_dll_win32.h"

namespace corvale::ui {

std::unique_ptr<HidNotification> HidNotification::Register(HWND window) {
    const HidLibrary* hid = HidDll();
    if (hid == nullptr) return nullptr;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The interface class to listen for comes from the HID library, which is why nothing can be
    // registered without it.
    hid->getHidGuid(&filter.dbcc_classguid);
    HDEVNOTIFY handle = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (handle == nullptr) return nullptr;
    return std::unique_ptr<HidNotification>(new HidNotification(handle));
}

HidNotification::~HidNotification() { UnregisterDeviceNotification(handle_); }

}  // namespace corvale::ui
