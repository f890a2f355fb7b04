#pragma once

#include <string>

#include "link/hid/hid_backend.h"

// Who a Corvale is, whatever its mode: a device restarts under another product ID (and so
// under another path) when it switches mode, but keeps its USB serial number and, on the same
// port, its place on the bus. Every choice of a device, every follow-up through a restart and
// every lock between programs goes by this identity.
namespace corvale {

// "serial:<serial number>" where the device has one, else "port:<location>", else empty (the
// platform tells neither: the device can then be told apart only by its path).
std::string DeviceIdentityOf(const HidInterfaceInfo& info);

// What tells one device from another where its identity may be empty: the identity, else
// the interface's path ("path:<path>"), for a device whose platform tells neither.
std::string IdentityOrPath(const std::string& identity, const std::string& path);

}  // namespace corvale
