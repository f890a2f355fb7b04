#pragma once

#include <windows.h>

// MinGW's HID headers lack C++ guards. hidsdi.h brings hidpi.h with the usage types it needs.
extern "C" {
#include <hidsdi.h>
}

// The HID library's functions the Windows backend calls. hid.dll is not one of the system's
// known DLLs, so an import would let a hid.dll beside the program stand in for it; it is
// loaded from System32 only, at run time.
namespace corvale {

struct HidLibrary {
    decltype(&HidD_GetHidGuid) getHidGuid = nullptr;
    decltype(&HidD_GetPreparsedData) getPreparsedData = nullptr;
    decltype(&HidD_FreePreparsedData) freePreparsedData = nullptr;
    decltype(&HidD_GetAttributes) getAttributes = nullptr;
    decltype(&HidD_GetSerialNumberString) getSerialNumberString = nullptr;
    decltype(&HidP_GetCaps) getCaps = nullptr;
    decltype(&HidP_GetButtonCaps) getButtonCaps = nullptr;
    decltype(&HidP_GetValueCaps) getValueCaps = nullptr;
    // Null when missing: the port then keeps the platform's input ring.
    decltype(&HidD_SetNumInputBuffers) setNumInputBuffers = nullptr;
};

// Loaded and resolved on the first call, from any thread; null when hid.dll or one of the
// functions it cannot do without is missing.
const HidLibrary* HidDll();

}  // namespace corvale
