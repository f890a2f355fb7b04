#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "virtual/corvale_identity.h"
#include "virtual/device_host.h"

// A device that answers every output report at once with the same 64 bytes as an input
// report, and keeps what it received. Given a trigger byte, a report that starts with it
// makes the device re-enumerate under the update product ID instead. Both answers call the
// host from inside the write: a host that called the model under its own lock would deadlock.
namespace corvale::test_support {

class EchoModel final : public virt::DeviceModel {
public:
    explicit EchoModel(virt::DeviceHost* host = nullptr, std::optional<std::uint8_t> reenumerateOn = std::nullopt)
        : host_(host), reenumerateOn_(reenumerateOn) {}

    // Before the first output report.
    void Bind(virt::DeviceHost& host) { host_ = &host; }

    void OnOutputReport(const std::uint8_t* data) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.emplace_back(data, data + virt::kDeviceReportDataLength);
        }
        if (reenumerateOn_ && data[0] == *reenumerateOn_) {
            host_->Detach();
            host_->Attach(virt::kDeviceUpdateProductId);
        } else {
            host_->SendInputReport(data);
        }
    }

    std::vector<std::vector<std::uint8_t>> Received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    virt::DeviceHost* host_;
    const std::optional<std::uint8_t> reenumerateOn_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> received_;
};

}  // namespace corvale::test_support
