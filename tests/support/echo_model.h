#pragma once

#include <cstdint>

#include "virtual/device_host.h"

// A device that answers every output report with the same 64 bytes as an input report.
namespace corvale::test_support {

class EchoModel final : public virt::DeviceModel {
public:
    explicit EchoModel(virt::DeviceHost& host) : host_(host) {}
    void OnOutputReport(const std::uint8_t* data) override { host_.SendInputReport(data); }

private:
    virt::DeviceHost& host_;
};

}  // namespace corvale::test_support
