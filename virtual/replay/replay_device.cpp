/*
 * Plays a recorded trace back as a device, with position_ marking the next entry due. Recorded
 * input reports go to the host until an output report is due, and the host must then write exactly
 * that report for the replay to go on. When the next entry has another product id, a worker thread
 * detaches the device, waits and attaches it under the new id. The first output report that does
 * not fit is kept as the departure, and the device leaves the bus for good. mutex_ guards this
 * state and stays held during calls to the host.
 */
#include "virtual/replay/replay_device.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <sstream>

#include "virtual/corvale_identity.h"

namespace corvale::virt {

namespace {

using namespace std::chrono_literals;

// Real time, whatever the host's clock: long enough for the host to read the replies before
// the device leaves, and for its watcher (a look every 200 ms) to see the device gone.
constexpr auto kLeaveDelay = 20ms;
// Spans about five of the watcher's 200 ms looks.
constexpr auto kAwayTime = 1000ms;

// The data bytes of a recorded report, behind its report-ID byte.
std::vector<std::uint8_t> DataOf(const WireTraceEntry& entry) {
    // Without this check, begin() + 1 would point past the end of an empty report.
    if (entry.report.empty()) return {};
    return {entry.report.begin() + 1, entry.report.end()};
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

}  // namespace

ReplayDevice::ReplayDevice(std::vector<TracedReport> trace)
    : trace_(std::move(trace)),
      firstProductId_(trace_.empty() ? kDeviceNormalProductId : trace_.front().entry.productId),
      productId_(firstProductId_),
      worker_([this] { Work(); }) {}

ReplayDevice::~ReplayDevice() { Stop(); }

// Stays the recording's first id even after a switch has changed productId_.
std::uint16_t ReplayDevice::ProductId() const { return firstProductId_; }

void ReplayDevice::Bind(DeviceHost& host) {
    std::lock_guard lock(mutex_);
    host_ = &host;
    // Input reports recorded ahead of the first output report go out here, before the host has
    // written anything.
    Answer();
}

void ReplayDevice::OnOutputReport(const std::uint8_t* data) {
    std::lock_guard lock(mutex_);
    if (stopping_ || departure_) return;
    const std::vector<std::uint8_t> sent(data, data + kDeviceReportDataLength);
    // `data` comes without a report-ID byte, so it is compared with DataOf. During a switch no
    // output report is accepted, even one equal to the next recorded.
    if (!switching_ && position_ < trace_.size()) {
        const WireTraceEntry& expected = trace_[position_].entry;
        if (expected.direction == WireDirection::Out && expected.productId == productId_ && DataOf(expected) == sent) {
            ++position_;
            Answer();
            return;
        }
    }
    ReplayDeparture departure;
    departure.sent = sent;
    const int next = NextOutLine();
    if (next != 0) {
        departure.line = next;
        auto recorded = std::find_if(trace_.begin(), trace_.end(), [next](const TracedReport& r) { return r.line == next; });
        departure.expected = DataOf(recorded->entry);
    } else {
        departure.line = trace_.empty() ? 1 : trace_.back().line + 1;
    }
    // Setting departure_ cuts short the worker's timed waits, clearing switching_ cancels a
    // pending re-attach, and leaveNow_ makes the worker detach, so Detach is not called from
    // within the host's own write.
    departure_ = std::move(departure);
    switching_ = false;
    leaveNow_ = true;
    wake_.notify_all();
}

// Needs mutex_ held. For In A, In B, Out C it sends A and B and stops with position_ on C.
void ReplayDevice::Answer() {
    while (position_ < trace_.size()) {
        const WireTraceEntry& entry = trace_[position_].entry;
        // Checked before the direction, so an output report under a new id also waits for the
        // switch. position_ stays on that entry, where Work reads the new id.
        if (entry.productId != productId_) {
            switching_ = true;
            wake_.notify_all();
            return;
        }
        if (entry.direction == WireDirection::Out) return;
        // A shorter recorded report is filled up with zeros, a longer one cut to the report
        // length.
        std::array<std::uint8_t, kDeviceReportDataLength> data{};
        const std::vector<std::uint8_t> recorded = DataOf(entry);
        std::copy_n(recorded.begin(), std::min(recorded.size(), data.size()), data.begin());
        if (host_ && attached_) host_->SendInputReport(data.data());
        ++position_;
    }
}

void ReplayDevice::Leave() {
    // attached_ prevents a second Detach when a departure comes while the device is already away.
    if (host_ && attached_) host_->Detach();
    attached_ = false;
}

void ReplayDevice::Work() {
    std::unique_lock lock(mutex_);
    const auto interrupted = [this] { return stopping_ || departure_.has_value(); };
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || switching_ || leaveNow_; });
        if (stopping_) return;
        if (leaveNow_) {
            leaveNow_ = false;
            Leave();
            continue;
        }
        // True means stopped or departed, not timed out: the outer wait then sees stopping_ or
        // leaveNow_ and acts on it.
        if (wake_.wait_for(lock, kLeaveDelay, interrupted)) continue;
        Leave();
        if (wake_.wait_for(lock, kAwayTime, interrupted)) continue;
        productId_ = trace_[position_].entry.productId;
        if (host_) host_->Attach(productId_);
        attached_ = true;
        // Cleared before Answer, which may set it again if the id changes once more.
        switching_ = false;
        Answer();
    }
}

void ReplayDevice::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    // Joined after the lock is released, as the worker needs mutex_ to see stopping_. The joinable
    // check lets the destructor follow an earlier Stop.
    if (worker_.joinable()) worker_.join();
}

std::optional<ReplayDeparture> ReplayDevice::Departure() const {
    std::lock_guard lock(mutex_);
    return departure_;
}

int ReplayDevice::NextExpectedLine() const {
    std::lock_guard lock(mutex_);
    return NextOutLine();
}

// Needs mutex_ held; 0 means no output report is left.
int ReplayDevice::NextOutLine() const {
    for (std::size_t i = position_; i < trace_.size(); ++i) {
        if (trace_[i].entry.direction == WireDirection::Out) return trace_[i].line;
    }
    return 0;
}

std::string ReplayDevice::Summary() const {
    std::lock_guard lock(mutex_);
    std::ostringstream text;
    if (departure_ && departure_->expected.empty()) {
        text << "The program departed from the recording after its end (line " << departure_->line
             << "): it wrote " << Hex(departure_->sent) << ".";
    } else if (departure_) {
        // Counts data bytes from 0, without the report ID: 01 02 03 against 01 05 03 differs at
        // byte 1.
        const auto difference = std::mismatch(departure_->expected.begin(), departure_->expected.end(),
                                              departure_->sent.begin(), departure_->sent.end());
        text << "The program departed from the recording at line " << departure_->line << ", data byte "
             << (difference.first - departure_->expected.begin()) << ": the recording has "
             << Hex(departure_->expected) << ", the program wrote " << Hex(departure_->sent) << ".";
    } else if (const int next = NextOutLine(); next != 0) {
        // Only output reports left over count as stopping early.
        text << "The program stopped before the recording's output report at line " << next << ".";
    } else {
        text << "The program followed the recording to its end.";
    }
    return text.str();
}

}  // namespace corvale::virt
