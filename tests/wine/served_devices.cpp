/*
 * Parses one-line text commands and turns them into actions on a table of virtual HID devices,
 * each stored under a number handed out in order. Execute reads the verb first. The serving verbs
 * and "ask" go through Add and Ask, which lock the table themselves, while the remaining verbs run
 * under one lock that Execute takes further down. Find does no locking and relies on its caller
 * for it. Failures come back as reply text starting with "error", or as 0 or an empty value from
 * the direct calls.
 */
#include "tests/wine/served_devices.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/composite_devices.h"
#include "tests/support/echo_model.h"

namespace corvale::wine {
namespace {

using namespace std::chrono_literals;

// Appends one byte per pair of digits, so "01ff" adds 0x01 and 0xff. Empty text and an odd number
// of characters are refused before anything is appended, but a pair that fails later leaves the
// earlier bytes in place, so use the result only on true.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
    if (text.empty() || text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

bool ParseProductId(const std::string& text, std::uint16_t& productId) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    // The empty check is needed because strtoul stops at the terminator there too, which would
    // look like a complete number. "4021" gives 0x4021; "40z1" stops at the z and "10000" exceeds
    // 16 bits, so both fail and leave productId unchanged.
    if (text.empty() || *end != '\0' || value > 0xFFFF) return false;
    productId = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

virt::ServedModelFactory EchoFactory() {
    return [](virt::DeviceHost& host) {
        virt::ServedModel served;
        served.model = std::make_unique<test_support::EchoModel>(&host);
        return served;
    };
}

int ServedDevices::Add(const virt::ServedDeviceConfig& config, virt::ServedModelFactory factory) {
    // The device starts before the lock is taken, so a slow start does not hold up other users of
    // the table. A failed start uses up no number.
    auto device = virt::ServedHidDevice::Start(config, std::move(factory));
    if (!device) return 0;
    std::lock_guard lock(mutex_);
    // Numbers are not reused: neither "remove" nor Clear sets next_ back, so an old number cannot
    // come to mean a newer device.
    const int number = next_++;
    devices_[number] = std::move(device);
    return number;
}

// The caller must hold mutex_ and keep it while using the pointer, since erasing the entry
// destroys the device.
virt::ServedHidDevice* ServedDevices::Find(int number) {
    auto it = devices_.find(number);
    return it == devices_.end() ? nullptr : it->second.get();
}

std::vector<virt::WireTraceEntry> ServedDevices::Trace(int number) {
    std::lock_guard lock(mutex_);
    virt::ServedHidDevice* device = Find(number);
    return device ? device->Trace() : std::vector<virt::WireTraceEntry>{};
}

std::string ServedDevices::Ask(int number, const std::string& request) {
    std::lock_guard lock(mutex_);
    virt::ServedHidDevice* device = Find(number);
    return device ? device->Ask(request) : std::string();
}

void ServedDevices::Clear() {
    std::lock_guard lock(mutex_);
    devices_.clear();
}

std::string ServedDevices::Execute(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    if (verb == "serve") {
        std::string pid;
        virt::ServedDeviceConfig config;
        config.reattachDelay = std::chrono::milliseconds(500);
        if (!(in >> pid >> config.inputReportLength >> config.outputReportLength) ||
            !ParseProductId(pid, config.productId)) {
            return "error usage: serve PID IN OUT";
        }
        const int number = Add(config, EchoFactory());
        return number ? "ok " + std::to_string(number) : "error cannot serve";
    }
    if (verb == "serve-interfaces") {
        std::string pid;
        std::uint16_t productId = 0;
        if (!(in >> pid) || !ParseProductId(pid, productId)) return "error usage: serve-interfaces PID";
        // Interface 0 has no model: it only takes what is written to it.
        const int other = Add(test_support::DeviceInterface(productId, "9-4", 0), nullptr);
        // Both interfaces carry the same "9-4" so that they belong together. Interface 0 is added
        // first but reported last: on an unused table the reply is "ok 2 1". The second Add is
        // skipped when the first fails.
        const int vendor = other ? Add(test_support::DeviceInterface(productId, "9-4", 1), EchoFactory()) : 0;
        if (!vendor) return "error cannot serve";
        return "ok " + std::to_string(vendor) + " " + std::to_string(other);
    }
    if (verb == "serve-telephony") {
        std::string pid;
        std::uint16_t productId = 0;
        if (!(in >> pid) || !ParseProductId(pid, productId)) return "error usage: serve-telephony PID";
        const int number = Add(test_support::TelephonyAndVendorInterface(productId), EchoFactory());
        return number ? "ok " + std::to_string(number) : "error cannot serve";
    }
    if (verb == "ask") {
        std::string request;
        // Takes the rest of the line, so a request may contain spaces; only the blanks before it
        // are dropped.
        std::getline(in >> std::ws, request);
        std::string answer = Ask(1, request);
        for (char& c : answer) {
            if (c == '\n') c = '|';
        }
        return "ok " + answer;
    }

    // Taken only here because Add and Ask lock the same non-recursive mutex, and the verbs above
    // would deadlock if it were already held. It stays held until the reply is built, which keeps
    // the device pointers below valid, even during a wait.
    std::lock_guard lock(mutex_);
    std::string arg;
    long a = 0, b = 0;
    auto device = [&](std::istream& rest) {
        // With nothing left to read the extraction leaves number at 1, the default. Text that is
        // not a number sets it to 0, which no device has, so the command fails instead of reaching
        // device 1.
        int number = 1;
        rest >> number;
        return Find(number);
    };
    auto done = [](bool ok) { return std::string(ok ? "ok" : "error failed"); };
    if (verb == "remove") {
        // Removal has no default device: a missing number stays 0 and matches nothing.
        int number = 0;
        in >> number;
        return done(devices_.erase(number) == 1);
    }
    if (verb == "unplug" || verb == "plug" || verb == "status") {
        virt::ServedHidDevice* d = device(in);
        if (!d) return "error no such device";
        if (verb == "unplug") return done(d->Unplug());
        if (verb == "plug") return done(d->Plug());
        const virt::ServedDeviceStatus s = d->Status();
        char text[160];
        std::snprintf(text, sizeof text, "ok plugged=%d pid=%04x node=%s handles=%d outputs=%llu", s.plugged,
                      s.productId, s.nodePath.empty() ? "-" : s.nodePath.c_str(), s.openHandles,
                      static_cast<unsigned long long>(s.outputReports));
        return text;
    }
    if (verb == "reenumerate" || verb == "writes" || verb == "inject") {
        // The argument comes before the optional device number, so it must be read before
        // device(in): "inject 01ff 2" sends two bytes to device 2.
        if (!(in >> arg)) return "error missing argument";
        virt::ServedHidDevice* d = device(in);
        if (!d) return "error no such device";
        if (verb == "reenumerate") {
            std::uint16_t productId = 0;
            return ParseProductId(arg, productId) ? done(d->Reenumerate(productId)) : "error bad product ID";
        }
        if (verb == "writes") return done(d->SetWritesTaken(arg != "0"));
        std::vector<std::uint8_t> report;
        if (!ParseHex(arg, report)) return "error bad hex";
        return done(d->InjectInputReport(report));
    }
    if (verb == "wait-outputs" || verb == "wait-handles-at-most" || verb == "wait-write-waiters") {
        // The count comes first, then the milliseconds: "wait-outputs 3 500 2" waits up to 500 ms
        // on device 2 with a count of 3.
        if (!(in >> a >> b)) return "error usage: " + verb + " COUNT MS [n]";
        virt::ServedHidDevice* d = device(in);
        if (!d) return "error no such device";
        const auto what = verb == "wait-outputs"           ? virt::ServedWait::OutputReports
                          : verb == "wait-handles-at-most" ? virt::ServedWait::OpenHandlesAtMost
                                                           : virt::ServedWait::WriteWaiters;
        return d->WaitFor(what, static_cast<int>(a), std::chrono::milliseconds(b)) ? "ok" : "error deadline";
    }
    return "error unknown command";
}

}  // namespace corvale::wine
