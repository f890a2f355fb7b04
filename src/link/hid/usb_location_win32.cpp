#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include "link/hid/usb_location.h"

// The configuration manager's functions are imported from setupapi.dll, which exports them
// too: it is one of the system's known DLLs, and cfgmgr32.dll is not, so importing that one
// would let a cfgmgr32.dll beside the program stand in for it.
namespace corvale {

namespace {

// A walk ends at the root well before this; the bound only guards against a tree that
// changes under the walk.
constexpr int kMaxDepth = 32;

// The device node of the interface at `path`.
bool InterfaceNode(const std::wstring& path, DEVINST& node) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) return false;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Opening the interface adds its device to the empty set as the only member.
    const bool found = SetupDiOpenDeviceInterfaceW(set, path.c_str(), 0, &interfaceData) &&
                       SetupDiEnumDeviceInfo(set, 0, &device);
    SetupDiDestroyDeviceInfoList(set);
    if (found) node = device.DevInst;
    return found;
}

// The first string of a text or text-list property; empty when the node has none.
std::wstring FirstString(DEVINST node, ULONG property) {
    ULONG bytes = 0;
    const CONFIGRET sized = CM_Get_DevNode_Registry_PropertyW(node, property, nullptr, nullptr, &bytes, 0);
    if (sized != CR_BUFFER_SMALL || bytes == 0) return {};
    // Two spare characters end the text even where the value was stored without its terminators.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 2, L'\0');
    ULONG type = 0;
    if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, text.data(), &bytes, 0) != CR_SUCCESS ||
        (type != REG_SZ && type != REG_MULTI_SZ)) {
        return {};
    }
    return text.data();
}

// The location path names every port from the root hub down; the location information
// ("Port_#0002.Hub_#0003") is what older systems have in its place.
std::wstring LocationOf(DEVINST node) {
    std::wstring location = FirstString(node, CM_DRP_LOCATION_PATHS);
    return location.empty() ? FirstString(node, CM_DRP_LOCATION_INFORMATION) : location;
}

}  // namespace

std::vector<DeviceNode> InterfaceDeviceChain(const std::wstring& interfacePath) {
    std::vector<DeviceNode> chain;
    DEVINST node = 0;
    if (!InterfaceNode(interfacePath, node)) return chain;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        // Zeroed and one longer than the call may fill, so the ID always ends.
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) break;
        chain.push_back({id, LocationOf(node)});
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
        node = parent;
    }
    return chain;
}

}  // namespace corvale
