#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/hid/hid_backend.h"
#include "workflow/version_rules.h"

// The Corvales on the bus as the HID backend lists them, for `list`, `status --json` and the
// choice of one device among several.
namespace corvale::cli {

struct FoundDevice {
    std::string path;      // hidraw node or Windows device path; changes with a mode switch
    std::string serial;    // empty when the platform does not tell it
    std::string location;  // the USB port it sits on; empty when the platform does not tell it
    std::string identity;  // what follows it through a mode switch (corvale_identity.h); may be empty
    bool busy = false;     // another program holds its lock: it is being updated
    std::uint16_t productId = 0;
    int mode = 0;          // 1 normal, 2 update
};

// Every usable interface of a Corvale on `backend` (the watcher's search) that answers to
// opening, in the backend's order.
std::vector<FoundDevice> FindCorvales(HidBackend& backend);

// The device's versions of the six package slots' components ("---" where a read failed);
// all empty when the device cannot be opened or another program holds its lock (then `busy`
// is set and nothing was sent).
VersionTexts ReadVersions(HidBackend& backend, FoundDevice& device);

// The name of a device's lock: its identity, or its path where the platform tells none.
std::string LockIdentity(const FoundDevice& device);

// "UAMC 3.12, FWUP 3.12" for the present slots.
std::string VersionLine(const VersionTexts& versions, const SlotsPresent& present);

// One line of `list`: mode, path, serial number, versions (or busy), USB port.
std::string DeviceLine(const FoundDevice& device, const VersionTexts& versions, const SlotsPresent& present);

// One object of `list --json`, and of the devices an error lists.
nlohmann::json DeviceJson(const FoundDevice& device, const VersionTexts& versions, const SlotsPresent& present);

// {"serial": ..., "port": ..., "mode": ...}: which device a result is about.
nlohmann::json IdentityJson(const FoundDevice& device);

// The one the user means by `choice`: a serial number or a path; null when none matches.
const FoundDevice* Choose(const std::vector<FoundDevice>& devices, const std::string& choice);

}  // namespace corvale::cli
