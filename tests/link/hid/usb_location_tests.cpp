#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/hid/usb_location.h"

// Which node's location the Windows backend reports, over device-node chains as Windows
// builds them: the HID interface's own node first, then each parent up to the root.
namespace corvale {
namespace {

const std::wstring kRootHub = L"PCIROOT(0)#PCI(1400)#USBROOT(0)";
const DeviceNode kRootHubNode{L"USB\\ROOT_HUB30\\4&2E6A3C1&0&0", kRootHub};
const DeviceNode kController{L"PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0",
                             L"PCIROOT(0)#PCI(1400)"};
const DeviceNode kRoot{L"HTREE\\ROOT\\0", L""};

struct LocationCase {
    const char* name;
    std::vector<DeviceNode> chain;
    std::wstring location;
};

const LocationCase kCases[] = {
    {"PlainDevice",
     {{L"HID\\VID_2F7C&PID_4021\\7&2B0C58E4&0&0000", L""},
      {L"USB\\VID_2F7C&PID_4021\\CV0123456789", kRootHub + L"#USB(2)"},
      kRootHubNode, kController, kRoot},
     kRootHub + L"#USB(2)"},
    // A HID device with several top-level collections hangs each of them below the device.
    {"CollectionOfADevice",
     {{L"HID\\VID_2F7C&PID_4021&COL02\\7&2B0C58E4&0&0001", L""},
      {L"USB\\VID_2F7C&PID_4021\\6&1A2B3C4D&0&2", kRootHub + L"#USB(2)"},
      kRootHubNode, kController, kRoot},
     kRootHub + L"#USB(2)"},
    // The interface node has a place of its own, one level below the device's.
    {"InterfaceOfACompositeDevice",
     {{L"HID\\VID_2F7C&PID_4026&MI_01\\8&3C0D1E2F&0&0000", L""},
      {L"USB\\VID_2F7C&PID_4026&MI_01\\7&27A1B2C3&0&0001", kRootHub + L"#USB(3)#USBMI(1)"},
      {L"USB\\VID_2F7C&PID_4026\\CV0123456789", kRootHub + L"#USB(3)"},
      kRootHubNode, kController, kRoot},
     kRootHub + L"#USB(3)"},
    {"LowerCaseIds",
     {{L"hid\\vid_2f7c&pid_4026&mi_01\\8&3c0d1e2f&0&0000", L""},
      {L"usb\\vid_2f7c&pid_4026&mi_01\\7&27a1b2c3&0&0001", kRootHub + L"#USB(3)#USBMI(1)"},
      {L"usb\\vid_2f7c&pid_4026\\cv0123456789", kRootHub + L"#USB(3)"}},
     kRootHub + L"#USB(3)"},
    // Only the device part of the ID names an interface; the instance part can be a serial number.
    {"SerialNumberLookingLikeAnInterface",
     {{L"HID\\VID_2F7C&PID_4021\\7&2B0C58E4&0&0000", L""},
      {L"USB\\VID_2F7C&PID_4021\\CV&MI_00", kRootHub + L"#USB(2)"},
      kRootHubNode},
     kRootHub + L"#USB(2)"},
    {"DeviceBehindAnExternalHub",
     {{L"HID\\VID_2F7C&PID_4021\\7&2B0C58E4&0&0000", L""},
      {L"USB\\VID_2F7C&PID_4021\\CV0123456789", kRootHub + L"#USB(4)#USB(1)"},
      {L"USB\\VID_05E3&PID_0610\\5&1F0E2D3C&0&4", kRootHub + L"#USB(4)"},
      kRootHubNode, kController, kRoot},
     kRootHub + L"#USB(4)#USB(1)"},
    // The hub's location would be the same for every device plugged into it.
    {"DeviceWithoutALocation",
     {{L"HID\\VID_2F7C&PID_4021\\7&2B0C58E4&0&0000", L""},
      {L"USB\\VID_2F7C&PID_4021\\CV0123456789", L""},
      {L"USB\\VID_05E3&PID_0610\\5&1F0E2D3C&0&4", kRootHub + L"#USB(4)"},
      kRootHubNode, kController, kRoot},
     L""},
    {"NoUsbAncestor",
     {{L"HID\\VID_2F7C&PID_4021\\1&2D595CA7&0&0000", L""},
      {L"WINEBUS\\VID_2F7C&PID_4021\\0&0000&0", L""},
      {L"ROOT\\WINEBUS\\0000", L""}},
     L""},
    // A Bluetooth device hangs below the radio, which is a USB device shared by every such device.
    {"BluetoothDeviceBelowAUsbRadio",
     {{L"HID\\{00001124-0000-1000-8000-00805F9B34FB}_VID&00022F7C_PID&4021\\9&1B2C3D4E&0&0000", L""},
      {L"BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&00022F7C_PID&4021\\8&2A3B4C5D&0&A0B1C2D3E4F5_C00000000",
       L""},
      {L"BTH\\MS_BTHBRB\\7&3B4C5D6E&0&1", L""},
      {L"USB\\VID_8087&PID_0026\\5&1F0E2D3C&0&10", kRootHub + L"#USB(10)"},
      kRootHubNode, kController, kRoot},
     L""},
    {"EmptyChain", {}, L""},
};

void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.name; }

class UsbLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(UsbLocationTest, IsTheUsbDevicesOwn) { EXPECT_EQ(UsbDeviceLocation(GetParam().chain), GetParam().location); }

INSTANTIATE_TEST_SUITE_P(Chains, UsbLocationTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvale
