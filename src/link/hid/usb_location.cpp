#include "link/hid/usb_location.h"

namespace corvale {

namespace {

// Instance IDs compare without regard to case.
std::wstring AsciiUpper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

enum class NodeKind { Hid, UsbInterface, UsbDevice, Other };

// "<bus>\<device>\<instance>". The device part of a composite device's interface ends in
// "&MI_nn"; the instance part is left out, as a serial number can stand there.
NodeKind KindOf(const std::wstring& instanceId) {
    const std::wstring id = AsciiUpper(instanceId);
    const std::size_t busEnd = id.find(L'\\');
    if (busEnd == std::wstring::npos) return NodeKind::Other;
    const std::wstring bus = id.substr(0, busEnd);
    if (bus == L"HID") return NodeKind::Hid;
    if (bus != L"USB") return NodeKind::Other;
    const std::wstring device = id.substr(0, id.find(L'\\', busEnd + 1));
    return device.find(L"&MI_") == std::wstring::npos ? NodeKind::UsbDevice : NodeKind::UsbInterface;
}

}  // namespace

std::wstring UsbDeviceLocation(const std::vector<DeviceNode>& chain) {
    for (const DeviceNode& node : chain) {
        switch (KindOf(node.instanceId)) {
            case NodeKind::UsbDevice: return node.location;
            case NodeKind::Hid:
            case NodeKind::UsbInterface: break;
            // Another bus in between (Bluetooth under a USB radio, Wine's own bus): the interface
            // is not on a USB device of its own, and a USB device farther up is shared.
            case NodeKind::Other: return {};
        }
    }
    return {};
}

}  // namespace corvale
