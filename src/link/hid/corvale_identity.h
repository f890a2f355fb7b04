#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/hid/hid_backend.h"

// Who the Corvale is on USB, in one place: its vendor ID, the product IDs it presents with the
// mode each stands for, its report length, and who one device is across its restarts. The
// watcher, the connection, the device list, the terminal program and the device model's
// identity test read it here.
namespace corvale {

inline constexpr std::uint16_t kCorvaleVendorId = 0x2F7C;

// Data bytes of every report in both directions (the report-ID byte comes on top).
inline constexpr int kReportDataLength = 64;

// The modes the device runs in; the connection opens a device by its mode.
inline constexpr int kModeNormal = 1;
inline constexpr int kModeUpdate = 2;

inline constexpr std::uint16_t kProductIdNormal = 0x4021;
inline constexpr std::uint16_t kProductIdNormalAlt = 0x4026;
inline constexpr std::uint16_t kProductIdUpdate = 0x4022;

struct CorvaleProduct {
    std::uint16_t productId;
    int mode;
};

// In order of preference: the watcher's state comes from the first one present, and the
// connection opens the first present one of a mode.
inline constexpr CorvaleProduct kCorvaleProducts[] = {
    {kProductIdNormal, kModeNormal},
    {kProductIdNormalAlt, kModeNormal},
    {kProductIdUpdate, kModeUpdate},
};

inline constexpr auto kCorvaleProductIds = [] {
    std::array<std::uint16_t, std::size(kCorvaleProducts)> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = kCorvaleProducts[i].productId;
    return ids;
}();

// The mode a product ID stands for; 0 for one that is not the Corvale's.
constexpr int ModeOfProduct(std::uint16_t productId) {
    for (const CorvaleProduct& product : kCorvaleProducts) {
        if (product.productId == productId) return product.mode;
    }
    return 0;
}

// "normal", "update", or "absent" for any other value: the words of the terminal program's
// output and JSON, never translated.
constexpr const char* ModeName(int mode) {
    switch (mode) {
    case kModeNormal: return "normal";
    case kModeUpdate: return "update";
    default: return "absent";
    }
}

// A device restarts under another product ID (and so under another path) when it switches
// mode, but keeps its USB serial number and, on the same port, its place on the bus. Every
// choice of a device, every follow-up through a restart and every lock between programs goes
// by this identity: "serial:<serial number>" where the device has one, else "port:<location>",
// else empty (the platform tells neither: the device can then be told apart only by its path).
std::string DeviceIdentityOf(const HidInterfaceInfo& info);

// What tells one device from another where its identity may be empty: the identity, else
// the interface's path ("path:<path>"), for a device whose platform tells neither.
std::string IdentityOrPath(const std::string& identity, const std::string& path);

}  // namespace corvale
