/*
 * Wraps another backend so that reports passing through its devices are noted on the way. Open
 * wraps each device it gets, and the wrappers share one mutex-guarded Recording with the backend,
 * so the reports of several devices land in a single list. Trace copies out the entries still
 * marked as crossed, and SaveTrace writes such a copy to a file.
 */
#include "link/hid/recording_backend.h"

#include <chrono>
#include <map>
#include <mutex>

namespace corvale {

namespace detail {

struct Recording {
    struct Recorded {
        WireTraceEntry entry;
        bool crossed = true;  // false: a write that failed
    };

    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    mutable std::mutex mutex;
    std::vector<Recorded> entries;
    std::map<std::string, int> deviceNumbers;

    // Returns the entry's index.
    std::size_t Add(const std::string& path, const HidInterfaceInfo& info, WireDirection direction,
                    const std::uint8_t* report, int length) {
        // Read before taking the lock, so that waiting for another thread does not count into the
        // time.
        const auto time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::lock_guard lock(mutex);
        // A known path keeps its number. For a new one the size is read before the insertion, so
        // the first path gets 0 + 1 = 1 and the second 1 + 1 = 2.
        auto number = deviceNumbers.try_emplace(path, static_cast<int>(deviceNumbers.size()) + 1).first->second;
        entries.push_back({{time, number, info.productId, direction, std::vector<std::uint8_t>(report, report + length)}});
        return entries.size() - 1;
    }
    void Drop(std::size_t index) {
        std::lock_guard lock(mutex);
        // Marked rather than erased: erasing would shift the later entries, and the indices held
        // by writes still under way would point at the wrong ones.
        entries[index].crossed = false;
    }
};

}  // namespace detail

namespace {

class RecordingDevice final : public HidDevice {
public:
    RecordingDevice(std::unique_ptr<HidDevice> inner, std::string path, std::shared_ptr<detail::Recording> recording)
        : inner_(std::move(inner)), path_(std::move(path)), recording_(std::move(recording)) {}

    const HidInterfaceInfo& Info() const override { return inner_->Info(); }

    HidReadResult Read(std::uint8_t* report) override {
        const HidReadResult result = inner_->Read(report);
        // The buffer is read at the interface's full input report length, and only after a Report
        // result; other results leave no entry.
        if (result == HidReadResult::Report) {
            recording_->Add(path_, Info(), WireDirection::In, report, Info().inputReportLength);
        }
        return result;
    }

    void CancelRead() override { inner_->CancelRead(); }

    bool Write(const std::uint8_t* report, int timeoutMs) override {
        const std::size_t index = recording_->Add(path_, Info(), WireDirection::Out, report, Info().outputReportLength);
        const bool written = inner_->Write(report, timeoutMs);
        // The index is this call's own, so entries that other threads added during the write are
        // not touched.
        if (!written) recording_->Drop(index);
        return written;
    }

    HidSystemError LastFailure() const override { return inner_->LastFailure(); }

private:
    std::unique_ptr<HidDevice> inner_;
    std::string path_;
    std::shared_ptr<detail::Recording> recording_;
};

}  // namespace

RecordingHidBackend::RecordingHidBackend(HidBackend& inner)
    : inner_(inner), recording_(std::make_shared<detail::Recording>()) {}

RecordingHidBackend::~RecordingHidBackend() = default;

bool RecordingHidBackend::Available() { return inner_.Available(); }

bool RecordingHidBackend::Enumerate(std::vector<std::string>& paths) { return inner_.Enumerate(paths); }

bool RecordingHidBackend::Identify(const std::string& path, HidInterfaceInfo& ids) {
    return inner_.Identify(path, ids);
}

std::unique_ptr<HidChangeWatch> RecordingHidBackend::WatchChanges(std::function<void()> changed) {
    return inner_.WatchChanges(std::move(changed));
}

std::unique_ptr<HidDevice> RecordingHidBackend::Open(const std::string& path, HidOpenError* error) {
    std::unique_ptr<HidDevice> device = inner_.Open(path, error);
    if (!device) return nullptr;
    return std::make_unique<RecordingDevice>(std::move(device), path, recording_);
}

std::vector<WireTraceEntry> RecordingHidBackend::Trace() const {
    // Held for the whole copy, as a concurrent Add may move the entries. A write still under way
    // is included, because crossed starts out true.
    std::lock_guard lock(recording_->mutex);
    std::vector<WireTraceEntry> trace;
    for (const auto& recorded : recording_->entries) {
        if (recorded.crossed) trace.push_back(recorded.entry);
    }
    return trace;
}

// Trace has released the lock by the time the file is written, so a slow disk does not hold up
// reads and writes.
bool RecordingHidBackend::SaveTrace(const std::string& path) const { return SaveWireTrace(Trace(), path); }

}  // namespace corvale
