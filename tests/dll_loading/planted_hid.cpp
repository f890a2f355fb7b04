// A hid.dll planted beside a program: the functions the updater calls, passed on to System32's.
#include <windows.h>

// MinGW's HID headers lack C++ guards.
extern "C" {
#include <hidsdi.h>
}

#include "planted_library.h"

// Takes both the pointer type and the export name from one token, so they cannot drift apart:
// REAL(HidD_GetHidGuid) asks for "HidD_GetHidGuid" with the type the header declares.
#define REAL(function) planted::Real<decltype(&function)>(L"hid.dll", #function)

extern "C" {

void NTAPI HidD_GetHidGuid(LPGUID guid) { REAL(HidD_GetHidGuid)(guid); }

// The preparsed data comes from the real library, so it must be released there too, which the
// forwarding HidD_FreePreparsedData ensures.
BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) {
    return REAL(HidD_GetPreparsedData)(device, data);
}

BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) { return REAL(HidD_FreePreparsedData)(data); }

BOOLEAN NTAPI HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    return REAL(HidD_GetAttributes)(device, attributes);
}

BOOLEAN NTAPI HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG length) {
    return REAL(HidD_GetSerialNumberString)(device, buffer, length);
}

BOOLEAN NTAPI HidD_SetNumInputBuffers(HANDLE device, ULONG count) { return REAL(HidD_SetNumInputBuffers)(device, count); }

NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) { return REAL(HidP_GetCaps)(data, caps); }

// The length is both input and output: the caller's own pointer is passed on, so the count written
// back reaches the caller.
NTSTATUS NTAPI HidP_GetButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps, PUSHORT length,
                                  PHIDP_PREPARSED_DATA data) {
    return REAL(HidP_GetButtonCaps)(type, caps, length, data);
}

NTSTATUS NTAPI HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT length,
                                 PHIDP_PREPARSED_DATA data) {
    return REAL(HidP_GetValueCaps)(type, caps, length, data);
}

}  // extern "C"
