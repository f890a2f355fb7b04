#include "virtual/hidraw/fake_sysfs.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace corvale::virt {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxNodes = 64;  // the kernel's HIDRAW_MAX_DEVICES
constexpr int kHidrawMajor = 240;
const fs::path kDevicesDir = "/sys/devices/virtual/corvale";
const fs::path kClassDir = "/sys/class/hidraw";
// Private to the test bed (virtual/hidraw/test_bed.cpp).
const fs::path kUdevDataDir = "/run/udev/data";

std::string Format(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string ServerPrefix(int server) { return Format("srv%02d-", server); }

bool WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

bool Link(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// libudev names a character device's database entry by its device number.
fs::path UdevDataFile(int nodeNumber) { return kUdevDataDir / Format("c%d:%d", kHidrawMajor, nodeNumber); }

// Symlinks in `dir` whose name starts with `name` and whose target starts with `target`; returns
// the names removed.
std::vector<std::string> RemoveLinks(const fs::path& dir, const std::string& name, const std::string& target) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!StartsWith(entry.path().filename().string(), name) || !entry.is_symlink(ec)) continue;
        const fs::path to = fs::read_symlink(entry.path(), ec);
        if (!ec && StartsWith(to.string(), target) && fs::remove(entry.path(), ec)) {
            removed.push_back(entry.path().filename().string());
        }
    }
    return removed;
}

}  // namespace

std::string ServerMountDir(int server) { return Format("/dev/.corvale/srv%02d", server); }

bool FinishUdev(int nodeNumber) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return WriteFile(UdevDataFile(nodeNumber), Format("I:%lld\n", static_cast<long long>(now.count())));
}

std::optional<FakeNode> CreateFakeNode(int server, int generation, const NodeIdentity& id,
                                       const std::string& target, bool udevDone) {
    std::error_code ec;
    // The USB device is named by its port, as the kernel names it, so its name stays through
    // re-enumerations; the folder above it tells the generations apart.
    const fs::path generationDir = kDevicesDir / Format("%s%03d", ServerPrefix(server).c_str(), generation);
    const std::string port = id.port.empty() ? Format("9-1.%d", server + 1) : id.port;
    const fs::path usb = generationDir / port;
    // A USB interface folder ("9-1.3:1.0") names its interface number, as the kernel's does.
    const fs::path usbInterface =
        id.interfaceNumber < 0 ? usb : usb / Format("%s:1.%d", port.c_str(), id.interfaceNumber);
    const fs::path hid =
        usbInterface / Format("0003:%04X:%04X.%04X", id.vendorId, id.productId, server * 1000 + generation);
    fs::remove_all(generationDir, ec);
    if (!fs::create_directories(hid / "hidraw", ec)) return std::nullopt;

    const std::string product = Format("%x/%x/%x", id.vendorId, id.productId, id.versionNumber);
    bool ok = WriteFile(usb / "uevent", "DEVTYPE=usb_device\nPRODUCT=" + product + "\n") &&
              WriteFile(usb / "idVendor", Format("%04x\n", id.vendorId)) &&
              WriteFile(usb / "idProduct", Format("%04x\n", id.productId)) &&
              WriteFile(usb / "bcdDevice", Format("%04x\n", id.versionNumber)) &&
              WriteFile(usb / "product", id.name + "\n") && Link("/sys/bus/usb", usb / "subsystem");
    if (ok && id.interfaceNumber >= 0) {
        ok = WriteFile(usbInterface / "uevent", "DEVTYPE=usb_interface\nINTERFACE=3/0/0\n") &&
             WriteFile(usbInterface / "bInterfaceNumber", Format("%02x\n", id.interfaceNumber)) &&
             WriteFile(usbInterface / "bInterfaceClass", "03\n") && Link("/sys/bus/usb", usbInterface / "subsystem");
    }
    const std::string hidId = Format("0003:%08X:%08X", id.vendorId, id.productId);
    ok = ok &&
         WriteFile(hid / "uevent", "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=" + id.name +
                                       "\nHID_PHYS=corvale-virtual/input0\nHID_UNIQ=" + id.serial + "\n") &&
         WriteFile(hid / "report_descriptor",
                   std::string(id.reportDescriptor.begin(), id.reportDescriptor.end())) &&
         Link("/sys/bus/hid", hid / "subsystem");
    if (!ok) {
        fs::remove_all(generationDir, ec);
        return std::nullopt;
    }

    // The class link claims the node number: creating a symlink is atomic, so two servers in
    // one test bed never take the same number. Each generation starts its search at another
    // number: Wine ignores a node that reappears under the name of one it is still removing.
    const int first = (server * 7 + generation - 1) % kMaxNodes;
    for (int i = 0; i < kMaxNodes; ++i) {
        const int n = (first + i) % kMaxNodes;
        const std::string name = Format("hidraw%d", n);
        const fs::path node = hid / "hidraw" / name;
        if (!fs::create_directory(node, ec)) continue;
        const bool written = WriteFile(node / "uevent", Format("MAJOR=%d\nMINOR=%d\nDEVNAME=%s\n", kHidrawMajor, n,
                                                               name.c_str())) &&
                             WriteFile(node / "dev", Format("%d:%d\n", kHidrawMajor, n)) &&
                             Link("/sys/class/hidraw", node / "subsystem") && Link(hid, node / "device");
        if (!written) break;
        fs::remove(UdevDataFile(n), ec);
        if (udevDone && !FinishUdev(n)) break;
        if (!Link(node, kClassDir / name)) {
            fs::remove_all(node, ec);
            continue;
        }
        const std::string devPath = "/dev/" + name;
        if (!Link(target, devPath)) {
            fs::remove(kClassDir / name, ec);
            break;
        }
        return FakeNode{n, devPath};
    }
    fs::remove_all(generationDir, ec);
    return std::nullopt;
}

void RemoveFakeNodes(int server) {
    RemoveLinks("/dev", "hidraw", ServerMountDir(server) + "/");
    const std::string prefix = ServerPrefix(server);
    std::error_code ec;
    for (const std::string& name : RemoveLinks(kClassDir, "hidraw", (kDevicesDir / prefix).string())) {
        fs::remove(UdevDataFile(std::atoi(name.c_str() + std::strlen("hidraw"))), ec);
    }
    for (const auto& entry : fs::directory_iterator(kDevicesDir, ec)) {
        if (StartsWith(entry.path().filename().string(), prefix)) fs::remove_all(entry.path(), ec);
    }
}

}  // namespace corvale::virt
