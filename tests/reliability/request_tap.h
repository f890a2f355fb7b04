#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "virtual/corvale/virtual_corvale.h"
#include "virtual/device_host.h"

// Stands between the bus and the virtual Corvale: hands every output report on, notes the
// header of every request the host begins, tells a watcher once the first rule of the
// model's fault plan has fired, and can cut the host off, as a program that died would be:
// from then on nothing it writes reaches the device.
namespace corvale::reliability {

struct RequestHeader {
    std::uint8_t kind = 0;
    std::uint16_t code = 0;
    std::uint8_t argument = 0;
};

class RequestTap final : public virt::DeviceModel {
public:
    explicit RequestTap(virt::VirtualCorvale& corvale) : corvale_(corvale) {}

    void OnOutputReport(const std::uint8_t* data) override;

    // Called once, on the writer's thread, right after the model has taken the request on
    // which rule 0 of its plan fired. Setting it starts a new log, and waits for a call in
    // progress: what the old one uses may go once this returns.
    void Watch(std::function<void()> onFire);
    // Safe to call from the watcher.
    void CutHostOff(bool cut) { cut_.store(cut); }
    // The requests begun since the last Watch, in order.
    std::vector<RequestHeader> Log() const;

private:
    virt::VirtualCorvale& corvale_;
    mutable std::mutex mutex_;
    std::function<void()> onFire_;
    bool fired_ = false;
    std::atomic<bool> cut_{false};
    std::vector<RequestHeader> log_;
};

}  // namespace corvale::reliability
