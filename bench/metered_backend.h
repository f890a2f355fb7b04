#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/hid/hid_backend.h"

// A HidBackend that passes every call on to another and adds up the CPU time the calling
// threads spend inside it. On the virtual bus that is the bus and the device model, which
// answers inside the host's writes: the part of a measurement that, with a real device,
// would be the kernel's and the device's rather than the updater's.
namespace corvale::perf {

class MeteredBackend final : public HidBackend {
public:
    explicit MeteredBackend(HidBackend& inner) : inner_(inner) {}

    bool Enumerate(std::vector<std::string>& paths) override;
    bool Identify(const std::string& path, HidInterfaceInfo& ids) override;
    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override;

    // CPU time spent inside the backend and its devices so far.
    std::chrono::duration<double> Cpu() const;
    void Add(std::chrono::duration<double> cpu);
    // Enumerations asked for so far: every HidPort::Open and every watcher poll makes one.
    std::uint64_t Enumerations() const { return enumerations_.load(); }
    // Interfaces identified and opened so far.
    std::uint64_t Identifications() const { return identifications_.load(); }
    std::uint64_t Opens() const { return opens_.load(); }

private:
    HidBackend& inner_;
    std::atomic<long long> nanoseconds_{0};
    std::atomic<std::uint64_t> enumerations_{0};
    std::atomic<std::uint64_t> identifications_{0};
    std::atomic<std::uint64_t> opens_{0};
};

}  // namespace corvale::perf
