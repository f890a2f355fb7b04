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
#include "link/connection/device_comm_app.h"
#include "base/message_target.h"
#include "tools/image_maker.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"

// The transfer commands run through a connection in update mode on the virtual Corvale,
// which checks every block's CRC and offset and records each departure from the protocol.
namespace corvale::transfer_test {

inline constexpr std::uint16_t kStartCode = 0x0900;
inline constexpr std::uint16_t kDataCode = 0x0901;
inline constexpr std::uint16_t kEndCode = 0x0903;
inline constexpr std::uint16_t kModuleStartCode = 0x0D08;
inline constexpr std::uint16_t kModuleDataCode = 0x0D09;
inline constexpr std::uint16_t kApplyCode = 0x0D0B;

inline constexpr auto kDeadline = std::chrono::seconds(20);

// Virtual milliseconds: up to 5 s pass at 100 us each, so that the exchanges' 5 s time-outs
// keep a wide margin on a loaded machine and under the sanitizers; beyond that at 4 us each,
// so that minutes of device time take a second or two. Every wait the program asks for is
// recorded, and a hook may act on the requesting thread before the wait begins.
class TransferClock final : public Clock {
public:
    using WaitHook = std::function<void(std::uint32_t ms, std::size_t countOfThisDuration)>;

    static std::chrono::nanoseconds Scaled(std::uint32_t ms) {
        constexpr std::uint32_t kKnee = 5000;
        return std::chrono::microseconds(100 * static_cast<std::int64_t>(std::min(ms, kKnee)) +
                                         4 * static_cast<std::int64_t>(ms > kKnee ? ms - kKnee : 0));
    }

    std::uint32_t TickCount() override {
        const auto elapsed = std::chrono::steady_clock::now() - origin_;
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 100);
    }
    void Sleep(std::uint32_t ms) override { std::this_thread::sleep_for(Scaled(ms)); }
    std::chrono::nanoseconds WaitDuration(std::uint32_t ms) override {
        WaitHook hook;
        std::size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waits_.push_back(ms);
            count = ++counts_[ms];
            hook = hook_;
        }
        if (hook) hook(ms, count);
        return Scaled(ms);
    }

    std::vector<std::uint32_t> WaitRequests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }
    void SetWaitHook(WaitHook hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> waits_;
    std::map<std::uint32_t, std::size_t> counts_;
    WaitHook hook_;
};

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
    std::vector<std::uint8_t> message;
    std::size_t expected = 0;
    for (const virt::WireTraceEntry& entry : trace) {
        if (entry.direction != virt::WireDirection::Out || entry.report.size() < 65) continue;
        const std::uint8_t type = entry.report[1];
        if (type == 0x80) {
            message.clear();
            expected = 8u + (entry.report[8] | entry.report[9] << 8);
        } else if ((type != 0x81 && type != 0x82) || message.empty()) {
            continue;
        }
        message.insert(message.end(), entry.report.begin() + 2, entry.report.end());
        if (message.size() >= expected || type == 0x82) {
            message.resize(std::min(message.size(), expected));
            requests.push_back({message});
            message.clear();
        }
    }
    return requests;
}

inline std::vector<SentRequest> WithCode(const std::vector<SentRequest>& requests, std::uint16_t code) {
    std::vector<SentRequest> picked;
    for (const SentRequest& request : requests)
        if (request.Code() == code) picked.push_back(request);
    return picked;
}

class PostCounter final : public MessageTarget {
public:
    bool Post(unsigned message, std::uintptr_t, std::intptr_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[message];
        return true;
    }
    int Count(unsigned message) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[message];
    }

private:
    std::mutex mutex_;
    std::map<unsigned, int> counts_;
};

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

    static void RecordProgress(int value, void* context) {
        static_cast<TransferTest*>(context)->progress.push_back(value);
    }

    TransferClock hostClock;
    TransferClock deviceClock;
    PostCounter window;
    virt::VirtualHidBus bus;
    std::unique_ptr<virt::VirtualCorvale> corvale;
    virt::VirtualDevice* corvaleDevice = nullptr;
    CDeviceCommApp app;
    // Progress values as the callback received them; it runs on the commanding thread.
    std::vector<int> progress;
};

}  // namespace corvale::transfer_test
