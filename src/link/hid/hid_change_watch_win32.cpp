/*
 * Calls a function whenever a HID interface arrives or leaves, using the configuration manager's
 * notifications. WatchHidInterfaces makes sure the two system functions are loaded, then builds a
 * watch and registers it with its own address as the context. The system hands that address to the
 * static callback, which runs the caller's function. Destroying the watch ends the registration.
 */
#include "link/hid/hid_change_watch_win32.h"

#include <cfgmgr32.h>

#include "base/system_library_win32.h"

namespace corvale {

namespace {

// MinGW's cfgmgr32.h has the types of these functions but not their declarations.
using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

struct NotificationLibrary {
    RegisterNotification registerNotification = nullptr;
    UnregisterNotification unregisterNotification = nullptr;
};

// Null when cfgmgr32.dll or either function is missing.
const NotificationLibrary* Notifications() {
    // Initialised once, even when several threads call at the same time. A failure is kept as
    // well: later calls return null without trying to load again.
    static const NotificationLibrary* const loaded = []() -> const NotificationLibrary* {
        static NotificationLibrary library;
        HMODULE module = LoadSystemLibrary(L"cfgmgr32.dll");
        if (module == nullptr) return nullptr;
        if (!ResolveFunction(module, "CM_Register_Notification", library.registerNotification) ||
            !ResolveFunction(module, "CM_Unregister_Notification", library.unregisterNotification)) {
            return nullptr;
        }
        return &library;
    }();
    return loaded;
}

class ConfigManagerWatch final : public HidChangeWatch {
public:
    explicit ConfigManagerWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
    // Waits for a callback under way, so none runs after it.
    ~ConfigManagerWatch() override {
        // Because this waits, the watch must not be destroyed from inside `changed`: the callback
        // would be waiting for itself.
        if (handle_ != nullptr) Notifications()->unregisterNotification(handle_);
    }

    bool Register(const GUID& hidGuid) {
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof filter;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        filter.u.DeviceInterface.ClassGuid = hidGuid;
        return Notifications()->registerNotification(&filter, this, &ConfigManagerWatch::Callback, &handle_) ==
               CR_SUCCESS;
    }

private:
    static DWORD CALLBACK Callback(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA,
                                   DWORD) {
        if (action != CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL && action != CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
            return ERROR_SUCCESS;
        }
        try {
            // No exception may pass into the system code that called this function.
            static_cast<ConfigManagerWatch*>(context)->changed_();
        } catch (...) {
            // The change is found by the next regular poll instead.
        }
        return ERROR_SUCCESS;
    }

    std::function<void()> changed_;
    HCMNOTIFICATION handle_ = nullptr;
};

}  // namespace

std::unique_ptr<HidChangeWatch> WatchHidInterfaces(const GUID& hidGuid, std::function<void()> changed) {
    if (Notifications() == nullptr) return nullptr;
    // Register gives the system this object's raw address, so the object lives on the heap, where
    // returning the unique_ptr does not move it.
    auto watch = std::make_unique<ConfigManagerWatch>(std::move(changed));
    if (!watch->Register(hidGuid)) return nullptr;
    return watch;
}

}  // namespace corvale
