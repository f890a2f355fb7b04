#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "virtual/hidraw/served_hid_device.h"

// The devices one harness run serves, numbered from 1, and the text commands that steer them
// (from the schedule on the command line or from the program under test).
//
//   unplug [n] | plug [n] | reenumerate PID [n] | writes 0|1 [n] | inject HEX [n]
//   status [n]              -> ok plugged=1 pid=4021 node=/dev/hidraw0 handles=1 outputs=3
//   wait-outputs COUNT MS [n] | wait-handles-at-most COUNT MS [n] | wait-write-waiters COUNT MS [n]
//   ask TEXT                -> ok ANSWER (the first device's model; line breaks become '|')
//   serve PID IN OUT        -> ok N  (an echo device with these report lengths)
//   serve-interfaces PID    -> ok VENDOR OTHER  (two interfaces of one USB device: an echo
//                           device's vendor collection, and a consumer-control interface 0)
//   serve-telephony PID     -> ok N  (one interface: a telephony collection with report ID 1,
//                           then an echo device's vendor collection with report ID 2)
//   remove N
// Product IDs are hexadecimal; n defaults to 1. Replies start with "ok" or "error".
namespace corvale::wine {

class ServedDevices {
public:
    // Serves `config` with `factory` as the next device; its number, or 0 on failure.
    int Add(const virt::ServedDeviceConfig& config, virt::ServedModelFactory factory);
    std::string Execute(const std::string& command);
    // The device's wire trace and its model's answer to "violations" (empty when none).
    std::vector<virt::WireTraceEntry> Trace(int number);
    std::string Ask(int number, const std::string& request);
    void Clear();

private:
    virt::ServedHidDevice* Find(int number);
    std::mutex mutex_;
    std::map<int, std::unique_ptr<virt::ServedHidDevice>> devices_;
    int next_ = 1;
};

// A model that sends every output report back as an input report.
virt::ServedModelFactory EchoFactory();

}  // namespace corvale::wine
