#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/hid/hid_backend.h"
#include "link/hid/wire_trace.h"

// A HidBackend that passes everything to another backend and records every report the
// devices it opened wrote and read, in the wire-trace format: a trace of a real device that a
// user can send in. Opening, enumerating and reports never read are not recorded.
namespace corvale {

namespace detail {
struct Recording;
}

class RecordingHidBackend final : public HidBackend {
public:
    explicit RecordingHidBackend(HidBackend& inner);
    ~RecordingHidBackend() override;
    RecordingHidBackend(const RecordingHidBackend&) = delete;
    RecordingHidBackend& operator=(const RecordingHidBackend&) = delete;

    bool Available() override;
    bool Enumerate(std::vector<std::string>& paths) override;
    bool Identify(const std::string& path, HidInterfaceInfo& ids) override;
    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override;
    std::unique_ptr<HidChangeWatch> WatchChanges(std::function<void()> changed) override;
    std::unique_ptr<DeviceLock> LockDevice(const std::string& identity, DeviceLockOutcome& outcome) override {
        return inner_.LockDevice(identity, outcome);
    }

    // In the order the reports crossed: an output report is placed before the write starts,
    // so that it comes before the replies, and is left out when the write fails. A device is
    // numbered by its path, from 1 in the order of its first report; a device that comes back
    // under a new path (after a mode switch) gets a new number.
    std::vector<WireTraceEntry> Trace() const;
    bool SaveTrace(const std::string& path) const;

private:
    HidBackend& inner_;
    // Shared with the devices opened through this backend, which may outlive it.
    std::shared_ptr<detail::Recording> recording_;
};

}  // namespace corvale
