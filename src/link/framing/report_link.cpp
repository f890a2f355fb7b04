#include "link/framing/report_link.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "base/clock.h"
#include "base/little_endian.h"
#include "base/result_codes.h"
#include "link/hid/default_hid_backend.h"
#include "base/default_clock.h"

namespace corvale {

namespace {

constexpr std::size_t kPayload = ReportLink::kReportLength - 1;

// Report types.
constexpr std::uint8_t kRequestFirst = 0x80;
constexpr std::uint8_t kRequestMiddle = 0x81;
constexpr std::uint8_t kRequestLast = 0x82;
constexpr int kResponseFirst = 0x83;
constexpr int kResponseMiddle = 0x84;
constexpr int kResponseLast = 0x85;
constexpr int kNotificationFirst = 0x90;
constexpr int kNotificationLast = 0x9F;
constexpr int kTextFirst = 0xA0;
constexpr int kTextMiddle = 0xA1;
constexpr int kTextLast = 0xA2;

constexpr std::size_t kResponseHeaderSize = 8;

// Data lengths that still fit in a first report behind their headers.
constexpr unsigned kResponseInFirstReport = kPayload - kResponseHeaderSize;
constexpr unsigned kTextInFirstReport = kPayload - 2;

constexpr int kCompletionKind = 4;
constexpr int kLinkLostKind = 255;

bool StatusAccepted(std::uint8_t status) { return status == 0x00 || status == 0xFE; }

}  // namespace

ReportLink::ReportLink(HidBackend* backend, Clock* clock)
    : port(GivenOrCurrentHidBackend(backend)),
      clock_(clock),
      requestBuffer_(new std::uint8_t[kBufferSize]()),
      responseBuffer_(new std::uint8_t[kBufferSize]()),
      assemblyBuffer_(new std::uint8_t[kBufferSize]()),
      textBuffer_(new std::uint8_t[kBufferSize]()) {}

ReportLink::~ReportLink() { Teardown(); }

Clock& ReportLink::WaitClock() const { return GivenOrCurrentClock(clock_); }

bool ReportLink::WriteRequestReport(std::uint8_t type, const std::uint8_t* bytes, std::size_t count) {
    outputReport_[0] = type;
    std::memcpy(outputReport_ + 1, bytes, count);
    std::memset(outputReport_ + 1 + count, 0, kPayload - count);
    if (port.WriteReport(outputReport_, static_cast<int>(kWriteTimeoutMs)) == 1) return true;
    KeepPortFailure();
    return false;
}

void ReportLink::KeepPortFailure() {
    HidSystemError failure = port.LastFailure();
    if (!failure.Known()) return;
    std::lock_guard<std::mutex> lock(failureLock_);
    portFailure_ = std::move(failure);
}

HidSystemError ReportLink::PortFailure() const {
    std::lock_guard<std::mutex> lock(failureLock_);
    return portFailure_;
}

std::uint64_t ReportLink::RequestsHanded() {
    std::lock_guard<std::mutex> lock(publishLock_);
    return requestsHanded_;
}

void ReportLink::WaitForQuiet() {
    for (int round = 0; round < kQuietRounds; ++round) {
        const std::uint64_t seen = reportsReceived_.load();
        WaitClock().Sleep(kQuietMs);
        if (reportsReceived_.load() == seen) return;
    }
}

int ReportLink::SendRequest(const std::uint8_t* request, unsigned length, unsigned timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(publishLock_);
        responseWanted_ = false;
    }
    responseEvent.Reset();
    if (length == 0) return kEmptyRequest;
    // The answer the last request missed may still be coming: let it pass unwanted.
    if (quietNeeded_) WaitForQuiet();
    quietNeeded_ = false;

    // Wanted before the first report leaves: a quick device may answer before the last write returns.
    {
        std::lock_guard<std::mutex> lock(publishLock_);
        responseWanted_ = true;
        wantedGeneration_ = requestsHanded_ + 1;
    }
    auto giveUp = [this](int result) {
        std::lock_guard<std::mutex> lock(publishLock_);
        responseWanted_ = false;
        return result;
    };
    // Counted before the write: the device may answer the instant it has the last report.
    bool lastHanded = false;
    auto handOverLast = [this, &lastHanded] {
        lastHanded = true;
        std::lock_guard<std::mutex> lock(publishLock_);
        ++requestsHanded_;
    };

    bool written;
    if (length <= kPayload) {
        handOverLast();
        written = WriteRequestReport(kRequestFirst, request, length);
    } else {
        std::size_t offset = kPayload;
        written = WriteRequestReport(kRequestFirst, request, kPayload);
        while (written && length - offset > kPayload) {
            written = WriteRequestReport(kRequestMiddle, request + offset, kPayload);
            offset += kPayload;
        }
        if (written) {
            handOverLast();
            written = WriteRequestReport(kRequestLast, request + offset, length - offset);
        }
    }
    if (!written) {
        // A failed write of the last report may have reached the device all the same, and
        // its answer may still come.
        quietNeeded_ = lastHanded;
        return giveUp(kTimeout);
    }

    const auto deadline = DeadlineAfter(WaitClock().WaitDuration(timeoutMs));
    bool received = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(publishLock_);
            received = !responseWanted_;
        }
        if (received) break;
        if (emptyLookSeam) emptyLookSeam();
        if (stopRequested.load()) break;
        if (!responseEvent.WaitUntil(deadline)) break;
        // Woken by something else than our response (a completion, a stop): look again.
        responseEvent.Reset();
    }
    {
        // Looked at once more under the lock: a response published between the look above and
        // the stop that followed it is the answer all the same.
        std::lock_guard<std::mutex> lock(publishLock_);
        received = !responseWanted_;
        responseWanted_ = false;
    }

    if (!received) {
        if (stopRequested.load()) return kLinkStopped;
        quietNeeded_ = true;
        return kTimeout;
    }
    if (responseSize_ == 0) return kBadReply;
    const std::uint8_t* response = responseBuffer_.get();
    lastStatus = response[4];
    lastStatusDetail = response[5];
    return StatusAccepted(response[4]) ? kOk : kBadStatus;
}

void ReportLink::ArmCompletion() {
    std::lock_guard<std::mutex> lock(publishLock_);
    completionArmed_ = true;
    completionArrived_ = false;
}

int ReportLink::WaitCompletion(unsigned timeoutMs) {
    const auto deadline = DeadlineAfter(WaitClock().WaitDuration(timeoutMs));
    auto takeCompletion = [this] {
        std::lock_guard<std::mutex> lock(publishLock_);
        if (!completionArrived_) return false;
        // No response is wanted now, so the receive thread leaves responseBuffer alone.
        std::memcpy(responseBuffer_.get(), completion_, sizeof completion_);
        responseSize_ = sizeof completion_;
        completionArmed_ = false;
        completionArrived_ = false;
        return true;
    };
    auto disarm = [this](int result) {
        std::lock_guard<std::mutex> lock(publishLock_);
        completionArmed_ = false;
        return result;
    };
    for (;;) {
        if (takeCompletion()) return kOk;
        if (emptyLookSeam) emptyLookSeam();
        // A completion that came just before the stop counts, like a response.
        if (stopRequested.load()) return takeCompletion() ? kOk : disarm(kLinkStopped);
        if (!responseEvent.WaitUntil(deadline)) return takeCompletion() ? kOk : disarm(kTimeout);
        responseEvent.Reset();
    }
}

bool ReportLink::StartReceiving() {
    if (inputReportLength != kReportLength || outputReportLength != kReportLength) return false;
    if (receiveThread_.joinable() || tornDown_) return false;
    if (!delivery_.Start()) return false;
    try {
        receiveThread_ = std::thread(&ReportLink::ReceiveThreadMain, this);
    } catch (const std::system_error&) {
        delivery_.Finish();
        return false;
    }
    return true;
}

void ReportLink::ReceiveThreadMain(ReportLink* link) {
    if (!link) return;
    try {
        link->ReceiveLoop();
    } catch (...) {
        // The link ends as if the device had gone: a waiting requester gets -11.
        link->stopRequested.store(1);
        link->responseEvent.Set();
    }
}

int ReportLink::Teardown() {
    if (tornDown_) return kOk;
    tornDown_ = true;
    stopRequested.store(1);
    if (receiveThread_.joinable()) {
        port.StopReading();
        receiveThread_.join();
    }
    delivery_.Finish();
    port.Close();
    notifyCallback.store(nullptr);
    textCallback.store(nullptr);
    return kOk;
}

void ReportLink::ResetAssembly() {
    responseOffset_ = 0;
    responseActive_ = false;
    textOffset_ = 0;
    textActive_ = false;
}

void ReportLink::ReceiveLoop() {
    ResetAssembly();
    assemblyLimit_ = static_cast<std::size_t>(AssemblyLimit(inputReportLength));

    std::uint8_t report[kReportLength];
    while (!stopRequested.load()) {
        if (port.ReadReport(report) == 0) {
            if (stopRequested.load() == 0) KeepPortFailure();
            if (stopRequested.load() == 0 && transferActive.load() == 0) {
                Notify(kLinkLostKind, 0);
            }
            break;
        }
        HandleInputReport(report);
    }
    // In this order, so that a requester woken by the event finds the link stopped.
    stopRequested.store(1);
    responseEvent.Set();
}

void ReportLink::HandleInputReport(const std::uint8_t* report) {
    reportsReceived_.fetch_add(1);
    const int type = report[0];
    const std::uint8_t* payload = report + 1;
    if (type >= kResponseFirst && type <= kResponseLast) {
        OnResponseReport(type, payload);
    } else if (type >= kNotificationFirst && type <= kNotificationLast) {
        OnNotification(payload);
    } else if (type >= kTextFirst && type <= kTextLast) {
        OnTextReport(type, payload);
    }
}

void ReportLink::OnResponseReport(int type, const std::uint8_t* payload) {
    std::uint8_t* assembly = assemblyBuffer_.get();
    if (type == kResponseFirst) {
        responseGeneration_ = RequestsHanded();
        std::memcpy(assembly, payload, kPayload);
        responseOffset_ = kPayload;
        responseActive_ = ReadLe16(assembly + 6) > kResponseInFirstReport;
        if (!responseActive_) PublishResponse(assembly, responseOffset_, responseGeneration_);
        return;
    }
    if (!responseActive_) return;
    std::memcpy(assembly + responseOffset_, payload, kPayload);
    responseOffset_ += kPayload;
    if (type == kResponseMiddle) {
        if (responseOffset_ > assemblyLimit_) {
            responseActive_ = false;
            responseOffset_ = 0;
        }
        return;
    }
    responseActive_ = false;
    if (responseOffset_ > assemblyLimit_) {
        responseOffset_ = 0;
        return;
    }
    // Fewer bytes than the header declares: a report was lost on the way (a full input
    // queue), and the rest would splice later bytes onto the wrong offsets.
    const bool whole = responseOffset_ >= kResponseHeaderSize + ReadLe16(assembly + 6);
    PublishResponse(assembly, whole ? responseOffset_ : 0, responseGeneration_);
}

void ReportLink::PublishResponse(const std::uint8_t* bytes, std::size_t size, std::uint64_t generation) {
    {
        std::lock_guard<std::mutex> lock(publishLock_);
        // Its request gave up already, or it began before the waiting request was complete.
        if (!responseWanted_ || generation != wantedGeneration_) return;
        if (size > 0) std::memcpy(responseBuffer_.get(), bytes, size);
        responseSize_ = size;
        responseWanted_ = false;
    }
    responseEvent.Set();
}

void ReportLink::OnNotification(const std::uint8_t* payload) {
    const int kind = payload[0];
    if (kind == kCompletionKind) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(publishLock_);
            if (completionArmed_) {
                std::memcpy(completion_, payload, kPayload);
                completionArrived_ = true;
                wake = true;
            }
            if (responseWanted_ && requestsHanded_ == wantedGeneration_) {
                std::memcpy(responseBuffer_.get(), payload, kPayload);
                responseSize_ = kPayload;
                responseWanted_ = false;
                wake = true;
            }
        }
        if (wake) responseEvent.Set();
        return;
    }
    int value;
    switch (kind) {
        case 1: case 2: case 5: case 7: value = payload[1]; break;
        case 3: value = payload[1] * 256 + payload[2]; break;
        default: return;
    }
    Notify(kind, value);
}

void ReportLink::Notify(int kind, int value) {
    if (NotifyCallback notify = notifyCallback.load()) {
        delivery_.Post([notify, kind, value] { notify(kind, value); });
    }
}

void ReportLink::OnTextReport(int type, const std::uint8_t* payload) {
    std::uint8_t* text = textBuffer_.get();
    if (type == kTextFirst) {
        std::memcpy(text, payload, kPayload);
        textOffset_ = kPayload;
        textActive_ = ReadLe16(text) > kTextInFirstReport;
        if (!textActive_) DeliverText();
        return;
    }
    if (!textActive_) return;
    std::memcpy(text + textOffset_, payload, kPayload);
    textOffset_ += kPayload;
    if (type == kTextMiddle) {
        if (textOffset_ > assemblyLimit_) {
            textActive_ = false;
            textOffset_ = 0;
        }
        return;
    }
    textActive_ = false;
    if (textOffset_ <= assemblyLimit_) {
        DeliverText();
    } else {
        textOffset_ = 0;
    }
}

void ReportLink::DeliverText() {
    std::uint8_t* text = textBuffer_.get();
    const std::size_t length = ReadLe16(text);
    // A message needs its code byte, and all of it must have arrived; anything else would
    // hand the receiver bytes of an earlier message.
    if (length == 0 || 2 + length > textOffset_) return;
    if (TextCallback receiver = textCallback.load()) {
        const int code = text[2];
        // The code byte's place is the text's end; a string keeps its zero behind it.
        std::string message(reinterpret_cast<const char*>(text + 3), length - 1);
        delivery_.Post([receiver, code, message = std::move(message)] {
            receiver(code, message.c_str(), static_cast<int>(message.size() + 1));
        });
    }
}

}  // namespace corvale
