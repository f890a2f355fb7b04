#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/firmware_transfer.h"
#include "commands/module_transfer.h"
#include "base/clock.h"
#include "connection/device_comm_app.h"
#include "base/message_target.h"
#include "tools/image_maker.h"
#include "tests/support/message_recorder.h"
#include "tests/support/scaled_clock.h"
#include "tests/support/wire_messages.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"
#include "link/hid/default_hid_backend.h"
#include "base/default_clock.h"

// The transfer commands run through a connection in update mode on the virtual Corvale,
// which checks every block's CRC and offset and records each departure from the protocol.
namespace corvale::transfer_test {

inline constexpr std::uint16_t kStartCode = 0x0900;
inline constexpr std::uint16_t kDataCode = 0x0901;
inline constexpr std::uint16_t kEndCode = 0x0903;
inline constexpr std::uint16_t kModuleStartCode = 0x0D08;
inline constexpr std::uint16_t kModuleDataCode = 0x0D09;
inline constexpr std::uint16_t kApplyCode = 0x0D0B;
// The wait, in milliseconds, of a module transfer for the device to apply one step.
inline constexpr std::uint32_t kApplyWait = 81080;

inline constexpr auto kDeadline = std::chrono::seconds(20);

// Virtual milliseconds: up to 5 s pass at 100 us each, so that the exchanges' 5 s time-outs
// keep a wide margin on a loaded machine; beyond that at 4 us each, so that minutes of device
// time take a second or two. Every wait the program asks for is recorded, and a hook may act
// on the requesting thread before the wait begins.
using TransferClock = test_support::ScaledClock;
inline TransferClock::WaitScale TransferWaits() { return {100, 5000, 4}; }

// One request as it crossed the bus, put together from its reports.
struct SentRequest {
    std::vector<std::uint8_t> bytes;  // header and payload

    std::uint16_t Code() const { return static_cast<std::uint16_t>(bytes[1] | bytes[2] << 8); }
    std::uint8_t Argument() const { return bytes[3]; }
    std::uint32_t Le32At(std::size_t at) const {
        return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    }
    std::uint16_t Le16At(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }
    // Data requests: the block's offset, its CRC and its bytes.
    std::uint32_t Offset() const { return Le32At(8); }
    std::uint16_t BlockCrc() const { return Le16At(12); }
    std::vector<std::uint8_t> Block() const { return {bytes.begin() + 14, bytes.end()}; }
};

// The host's requests in the order they were written (report-ID byte first in the trace).
inline std::vector<SentRequest> SentRequests(const std::vector<virt::WireTraceEntry>& trace) {
    std::vector<SentRequest> requests;
    for (auto& bytes : test_support::WireMessagesOf(trace, virt::WireDirection::Out, test_support::kWireRequestFirst)) {
        requests.push_back({std::move(bytes)});
    }
    return requests;
}

inline std::vector<SentRequest> WithCode(const std::vector<SentRequest>& requests, std::uint16_t code) {
    std::vector<SentRequest> picked;
    for (const SentRequest& request : requests)
        if (request.Code() == code) picked.push_back(request);
    return picked;
}

inline std::vector<std::uint8_t> MakeImage(ImageKind kind, std::uint32_t size, const char* version = "3.14",
                                           std::uint32_t seed = 1) {
    maker::ImageSpec spec;
    spec.kind = kind;
    spec.size = size;
    spec.versionText = version;
    spec.seed = seed;
    std::vector<std::uint8_t> image = maker::MakeImage(spec);
    EXPECT_EQ(image.size(), size) << maker::ValidateSpec(spec);
    return image;
}

class TransferTest : public ::testing::Test {
protected:
    TransferTest() {
        InstallClock(&hostClock);
        InstallHidBackend(&bus);
        SetMainMessageTarget(&window);
    }
    ~TransferTest() override {
        app.Close();
        SetMainMessageTarget(nullptr);
        InstallHidBackend(nullptr);
        InstallClock(nullptr);
    }

    // A Corvale in update mode with the connection open on it.
    void StartDevice(virt::VirtualCorvaleConfig config = {}) {
        config.startMode = virt::DeviceMode::Update;
        config.clock = &deviceClock;
        corvale = std::make_unique<virt::VirtualCorvale>(config);
        virt::VirtualDeviceConfig device;
        device.productId = corvale->ProductId();
        corvaleDevice = &bus.AddDevice(device, corvale.get());
        corvale->Bind(*corvaleDevice);
        ASSERT_TRUE(app.Open(2));
    }

    int SendImage(std::vector<std::uint8_t>& image) {
        CommandScope scope(app);
        SetImageTransfer(scope.params(), image.data(), static_cast<std::uint32_t>(image.size()), &RecordProgress, this);
        return scope.Execute(138);
    }
    int SendModule(const std::vector<std::uint8_t>& module, const std::vector<std::uint8_t>& steps) {
        CommandScope scope(app);
        EXPECT_TRUE(SetModuleTransfer(scope.params(), module.data(), static_cast<std::uint32_t>(module.size()),
                                      steps.data(), static_cast<int>(steps.size()), &RecordProgress, this));
        return scope.Execute(161);
    }

    std::vector<SentRequest> Requests() const { return SentRequests(bus.Trace()); }
    std::vector<std::string> Violations() const { return corvale->Violations(); }

    static void RecordProgress(int value, std::uint32_t, void* context) {
        static_cast<TransferTest*>(context)->progress.push_back(value);
    }

    TransferClock hostClock{0, 100, TransferWaits()};
    TransferClock deviceClock{0, 100, TransferWaits()};
    test_support::MessageRecorder window;
    virt::VirtualHidBus bus;
    std::unique_ptr<virt::VirtualCorvale> corvale;
    virt::VirtualDevice* corvaleDevice = nullptr;
    CDeviceCommApp app;
    // Progress values as the callback received them; it runs on the commanding thread.
    std::vector<int> progress;
};

}  // namespace corvale::transfer_test
