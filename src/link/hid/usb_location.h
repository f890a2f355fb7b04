#pragma once

#include <string>
#include <vector>

// The USB device's place on the bus, as Windows tells it: the location path of the USB device
// node above a HID interface. Windows hangs a HID interface below its USB device, and for a
// composite device below a USB interface node first ("USB\VID_2F7C&PID_4021&MI_00\..."),
// which names the interface, not the device.
namespace corvale {

// One device node as the configuration manager describes it.
struct DeviceNode {
    std::wstring instanceId;  // "USB\VID_2F7C&PID_4021\6&1A2B3C4D&0&2"
    // Its first location path ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"), else its location
    // information ("Port_#0002.Hub_#0003"); empty when it has neither.
    std::wstring location;
};

// The location of the USB device in `chain` (the interface's own node first, then each parent
// up to the root): the first USB device node, reached through HID nodes and a composite
// device's interface node only. Empty when there is none, when a node of another bus comes
// first, or when that device has no location: a hub's farther up would be shared by every
// device on that hub.
std::wstring UsbDeviceLocation(const std::vector<DeviceNode>& chain);

#ifdef _WIN32
// The chain of the device node behind a HID interface path and its ancestors, as far as the
// configuration manager answers; empty when the path names no present interface.
std::vector<DeviceNode> InterfaceDeviceChain(const std::wstring& interfacePath);
#endif

}  // namespace corvale
