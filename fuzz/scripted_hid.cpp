/*
 * Plays a HID device from a script, with the host's writes driving what its reads return. Write
 * follows each request through its output reports and, once it is complete, RequestComplete moves
 * the next batch into the released queue, from which Read hands out one report at a time.
 * WaitUntilSettled lets another thread block until that queue is drained and the reader is back
 * for more. All of this state sits in ScriptedHid behind one mutex and one condition variable;
 * device handles only forward to it.
 */
#include "fuzz/scripted_hid.h"

#include <algorithm>
#include <cstring>

#include "link/hid/corvale_identity.h"

namespace corvale::fuzz {

namespace {

// A 64-byte report starts with a byte that tells first, middle or last, which leaves 63 for the
// request.
constexpr std::size_t kPayload = 63;
constexpr std::uint8_t kRequestFirst = 0x80;
constexpr std::uint8_t kRequestMiddle = 0x81;
constexpr std::uint8_t kRequestLast = 0x82;
constexpr const char* kPath = "scripted-corvale";

// Holds only a reference, so the ScriptedHid must outlive the handle, and handles opened from the
// same object share one script.
class ScriptedDevice final : public HidDevice {
public:
    explicit ScriptedDevice(ScriptedHid& hid) : hid_(hid) {
        info_.vendorId = kCorvaleVendorId;
        info_.productId = kProductIdNormal;
        info_.inputReportLength = kReportDataLength + 1;
        info_.outputReportLength = kReportDataLength + 1;
        info_.usagePage = 0xFF00;  // the vendor-defined collection the link speaks through
    }
    const HidInterfaceInfo& Info() const override { return info_; }
    HidReadResult Read(std::uint8_t* report) override { return hid_.Read(report); }
    void CancelRead() override { hid_.CancelRead(); }
    bool Write(const std::uint8_t* report, int) override { return hid_.Write(report); }

private:
    ScriptedHid& hid_;
    HidInterfaceInfo info_;
};

}  // namespace

void ScriptedHid::Load(std::vector<std::vector<Report>> batches) {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_.assign(std::make_move_iterator(batches.begin()), std::make_move_iterator(batches.end()));
    released_.clear();
    readerWaiting_ = false;
    failed_ = false;
    cancelled_ = false;
    requestRemaining_ = 0;
}

bool ScriptedHid::Enumerate(std::vector<std::string>& paths) {
    paths.assign(1, kPath);
    return true;
}

std::unique_ptr<HidDevice> ScriptedHid::Open(const std::string& path, HidOpenError* error) {
    if (error) *error = path == kPath ? HidOpenError::None : HidOpenError::NotFound;
    if (path != kPath) return nullptr;
    return std::make_unique<ScriptedDevice>(*this);
}

HidReadResult ScriptedHid::Read(std::uint8_t* report) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Tested first, so cancelling wins even over reports that are still queued.
        if (cancelled_) return HidReadResult::Cancelled;
        // Tested before the failure flag, so reports released earlier are still delivered before
        // reads begin to fail.
        if (!released_.empty()) {
            // While the host handles this report it does not count as waiting; only its next call
            // to Read shows that it is done.
            readerWaiting_ = false;
            report[0] = 0;  // no numbered reports
            // Fills 64 bytes behind the ID byte, so the caller's buffer must hold at least 65.
            std::memcpy(report + 1, released_.front().data(), released_.front().size());
            released_.pop_front();
            return HidReadResult::Report;
        }
        if (failed_) {
            // Taking the last report sends no signal, so this one lets WaitUntilSettled notice
            // that the queue is empty.
            changed_.notify_all();
            return HidReadResult::Failed;
        }
        readerWaiting_ = true;
        changed_.notify_all();
        changed_.wait(lock);
    }
}

void ScriptedHid::CancelRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

bool ScriptedHid::Write(const std::uint8_t* report) {
    const std::uint8_t* data = report + 1;  // behind the report-ID byte
    std::lock_guard<std::mutex> lock(mutex_);
    if (data[0] == kRequestFirst) {
        // The header is 8 bytes, with the payload length in its bytes 6 and 7, low byte first. A
        // length of 100 gives 108 in total, and 45 remain after this report.
        const std::size_t total = 8 + (data[1 + 6] | (data[1 + 7] << 8));
        // The min keeps the unsigned subtraction from wrapping when the request is shorter than
        // one report.
        requestRemaining_ = total - std::min(total, kPayload);
        if (requestRemaining_ == 0) RequestComplete();
    } else if (data[0] == kRequestMiddle) {
        requestRemaining_ -= std::min(requestRemaining_, kPayload);
    } else if (data[0] == kRequestLast) {
        // The last report completes the request whatever the count says.
        requestRemaining_ = 0;
        RequestComplete();
    }
    return true;
}

// Call with the mutex held. An empty batch still uses up one request; only a request beyond the
// last batch sets the failure.
void ScriptedHid::RequestComplete() {
    if (batches_.empty()) {
        failed_ = true;
    } else {
        for (const Report& r : batches_.front()) released_.push_back(r);
        batches_.pop_front();
    }
    // A reader still asleep left this flag set before the request. Clearing it makes
    // WaitUntilSettled wait until the reader has woken and come round again, even after an empty
    // batch.
    readerWaiting_ = false;
    changed_.notify_all();
}

ScriptedHid::Settled ScriptedHid::WaitUntilSettled() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || (failed_ && released_.empty()) || (readerWaiting_ && released_.empty()); });
    return readerWaiting_ && !failed_ && !cancelled_ ? Settled::Idle : Settled::Ended;
}

}  // namespace corvale::fuzz
