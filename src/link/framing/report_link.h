#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "link/framing/delivery_thread.h"
#include "link/framing/event.h"
#include "link/hid/corvale_identity.h"
#include "link/hid/hid_port.h"

// The message layer over one open HidPort. Requests are cut into 64-byte reports (type
// 0x80 first, 0x81 middle, 0x82 last); the receive thread puts responses (0x83-0x85) and
// text messages (0xA0-0xA2) together again and hands notifications (0x90-0x9F) on.
//
// Threads: one requester at a time (the connection holds `linkLock` around each command),
// the receive thread, and the delivery thread. The receive thread only reads and assembles:
// the notification and text callbacks it found set when a message came are called on the
// delivery thread, in the order the messages came, so that a slow receiver never holds the
// reads while the platform's input queue (32 reports on Windows by default, 63 on hidraw)
// fills up and drops reports of a response. The receive thread assembles every response
// privately and publishes it into `responseBuffer` only while a requester waits for it,
// under a small lock of its own; a response that comes after its request gave up is
// dropped, so the requester may read `responseBuffer` freely once SendRequest returned 0.
//
// Late replies. The protocol carries no sequence numbers, and the same command with the same
// reply length often comes twice in a row (the six version reads, the data blocks of an
// image), so a reply that comes after its request gave up could pass for the next request's.
// Two rules narrow this:
// - A response (or a kind-4 notification taken as one) whose first report arrived before
//   the current request's last report was handed to the port answers an earlier request
//   and is dropped.
// - After a request that got no answer, or whose last report's write failed (the device may
//   have taken it all the same), the next request first waits until nothing has arrived for
//   kQuietMs (at most kQuietRounds times), and what arrives meanwhile is dropped.
// What remains: a reply that comes later than that quiet time and after the next request's
// last report was handed to the port is taken as the next request's answer.
namespace corvale {

class Clock;

using NotifyCallback = void (*)(int kind, int value);
// code: the message's code byte; text: zero-terminated, length - 1 characters.
using TextCallback = void (*)(int code, const char* text, int length);

class ReportLink {
public:
    static constexpr std::size_t kBufferSize = 131070;
    static constexpr unsigned kWriteTimeoutMs = 500;
    static constexpr std::uint32_t kQuietMs = 100;
    static constexpr int kQuietRounds = 10;
    static constexpr int kReportLength = kReportDataLength;
    // Largest message put together: a 16-bit length plus header in whole 63-byte reports.
    static constexpr int AssemblyLimit(int reportLength) {
        return 65535 + reportLength - (65536 % (reportLength - 1));
    }

    // The port opens through `backend` (null: the process-wide one now); the waits use
    // `clock` (null: the process-wide one at each wait).
    explicit ReportLink(HidBackend* backend = nullptr, Clock* clock = nullptr);
    ReportLink(const ReportLink&) = delete;
    ReportLink& operator=(const ReportLink&) = delete;
    ~ReportLink();  // tears down if the owner has not

    // Sends `length` bytes as one request and waits up to `timeoutMs` (through the clock
    // seam) for its response. 0: the response is at the start of responseBuffer();
    // -1 length 0; -7 a report not written within 500 ms, or no response in time;
    // -11 the receive thread stopped before the response came; -12 the response came with
    // fewer bytes than its header declares (a report was lost), and is not handed on;
    // -13 the response's status byte (4) is neither 0x00 nor 0xFE. A response that came whole is the answer even when
    // the link stopped right after it: a device replies to a mode switch and then leaves.
    // lastStatus/lastStatusDetail are stored whenever a whole response arrived.
    // Call with `linkLock` held.
    int SendRequest(const std::uint8_t* request, unsigned length, unsigned timeoutMs);

    // Completion notifications (kind 4) for a transfer's apply step. ArmCompletion forgets
    // any earlier completion and from then on keeps the next one, even one that arrives
    // before WaitCompletion is called (for instance while the apply request still waits for
    // its own reply). WaitCompletion then waits up to `timeoutMs` for it: 0 with the
    // notification's 63 payload bytes at the start of responseBuffer() (byte 0 is 4,
    // byte 1 the device's result); -7 none came in time; -11 the receive thread stopped.
    // A kind-4 notification that arrives while SendRequest waits still completes that
    // request as its response. Call with `linkLock` held.
    void ArmCompletion();
    int WaitCompletion(unsigned timeoutMs);

    // Starts the receive and delivery threads on the open port; false when they cannot be
    // started or the report lengths are not 64.
    bool StartReceiving();
    // The receive thread's entry: runs the receive loop while `link` is not null.
    static void ReceiveThreadMain(ReportLink* link);
    // What the receive thread does with one input report of kReportLength bytes. Public so
    // that the assembly can be driven without a port or a thread (the callbacks are then
    // called at once); never while one runs.
    void HandleInputReport(const std::uint8_t* report);
    // Forgets any response or text partly put together, as the receive thread does when it starts.
    void ResetAssembly();
    // Stops and joins the receive thread, then joins the delivery thread once it has called
    // the callbacks for everything received before the stop (the link-lost notification
    // included), closes the port and clears both callbacks: none is called after it returns.
    // Never on the receive thread nor from a callback. Always 0; a second call does nothing more.
    int Teardown();

    // The system's cause of the port's last failed read (that ended the receive thread) or
    // failed write; not Known when the port has not failed. Any thread, also after Teardown.
    HidSystemError PortFailure() const;

    std::uint8_t* requestBuffer() { return requestBuffer_.get(); }
    const std::uint8_t* responseBuffer() const { return responseBuffer_.get(); }
    // Bytes that arrived for the response in responseBuffer() (a multiple of 63); 0 after -12.
    std::size_t responseSize() const { return responseSize_; }

    std::mutex linkLock;
    HidPort port;
    std::atomic<int> stopRequested{0};
    ManualResetEvent responseEvent;
    // 1 while a firmware transfer writes an image: a failing read then ends the receive
    // thread without the link-lost notification.
    std::atomic<int> transferActive{0};
    int inputReportLength = kReportLength;
    int outputReportLength = kReportLength;
    std::uint32_t lastStatus = 0;
    std::uint32_t lastStatusDetail = 0;
    std::atomic<NotifyCallback> notifyCallback{nullptr};
    std::atomic<TextCallback> textCallback{nullptr};
    // Test seam: called on the waiting thread whenever SendRequest or WaitCompletion has looked
    // for its answer and found none, before it checks for a stop and waits, so that a test can
    // have the answer arrive and the link stop at exactly that point. Empty in the programs.
    std::function<void()> emptyLookSeam;

private:
    void ReceiveLoop();
    void OnResponseReport(int type, const std::uint8_t* payload);
    void OnNotification(const std::uint8_t* payload);
    void OnTextReport(int type, const std::uint8_t* payload);
    // Requests whose last report has been handed to the port, as the receive thread sees it.
    std::uint64_t RequestsHanded();
    void PublishResponse(const std::uint8_t* bytes, std::size_t size, std::uint64_t generation);
    void WaitForQuiet();
    void DeliverText();
    void Notify(int kind, int value);
    bool WriteRequestReport(std::uint8_t type, const std::uint8_t* bytes, std::size_t count);
    void KeepPortFailure();

    Clock& WaitClock() const;

    Clock* const clock_;
    std::thread receiveThread_;
    DeliveryThread delivery_;
    bool tornDown_ = false;

    // Requester side.
    std::unique_ptr<std::uint8_t[]> requestBuffer_;
    bool quietNeeded_ = false;  // the last request got no answer, or its last report's write failed
    std::uint8_t outputReport_[kReportLength] = {};

    // Handed from the receive thread to the requester under publishLock_.
    std::mutex publishLock_;
    bool responseWanted_ = false;
    std::uint64_t requestsHanded_ = 0;
    std::uint64_t wantedGeneration_ = 0;  // requestsHanded_ once the waiting request's last report left
    bool completionArmed_ = false;
    bool completionArrived_ = false;
    std::uint8_t completion_[kReportLength - 1] = {};
    std::unique_ptr<std::uint8_t[]> responseBuffer_;
    std::size_t responseSize_ = 0;

    std::atomic<std::uint64_t> reportsReceived_{0};

    mutable std::mutex failureLock_;
    HidSystemError portFailure_;

    // Receive thread only.
    std::unique_ptr<std::uint8_t[]> assemblyBuffer_;
    std::uint64_t responseGeneration_ = 0;  // RequestsHanded() when the response's first report came
    std::unique_ptr<std::uint8_t[]> textBuffer_;
    std::size_t responseOffset_ = 0;
    bool responseActive_ = false;
    std::size_t textOffset_ = 0;
    bool textActive_ = false;
    std::size_t assemblyLimit_ = static_cast<std::size_t>(AssemblyLimit(kReportLength));
};

}  // namespace corvale
