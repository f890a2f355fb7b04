/*
 * Gathers hid.dll's functions into one table, which HidDll builds once through LoadHidLibrary and
 * then shares with every caller for the life of the process.
 */
#include "link/hid/hid_dll_win32.h"

#include <optional>

#include "base/system_library_win32.h"

namespace corvale {

namespace {

std::optional<HidLibrary> LoadHidLibrary() {
    HMODULE module = LoadSystemLibrary(L"hid.dll");
    if (module == nullptr) return std::nullopt;
    HidLibrary hid;
    if (ResolveFunction(module, "HidD_GetHidGuid", hid.getHidGuid) &&
        ResolveFunction(module, "HidD_GetPreparsedData", hid.getPreparsedData) &&
        ResolveFunction(module, "HidD_FreePreparsedData", hid.freePreparsedData) &&
        ResolveFunction(module, "HidD_GetAttributes", hid.getAttributes) &&
        ResolveFunction(module, "HidD_GetSerialNumberString", hid.getSerialNumberString) &&
        ResolveFunction(module, "HidP_GetCaps", hid.getCaps) &&
        ResolveFunction(module, "HidP_GetButtonCaps", hid.getButtonCaps) &&
        ResolveFunction(module, "HidP_GetValueCaps", hid.getValueCaps)) {
        // Outside the condition, so a library without it is still accepted.
        ResolveFunction(module, "HidD_SetNumInputBuffers", hid.setNumInputBuffers);
        // The module stays loaded on this path: the returned pointers lead into it.
        return hid;
    }
    FreeLibrary(module);
    return std::nullopt;
}

}  // namespace

const HidLibrary* HidDll() {
    // The language runs this initializer once even when threads race here; an empty result is kept
    // too, so a failed load is not retried.
    static const std::optional<HidLibrary> library = LoadHidLibrary();
    return library ? &*library : nullptr;
}

}  // namespace corvale
