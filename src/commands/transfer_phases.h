#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/firmware_transfer.h"
#include "link/framing/report_link.h"

// The phases that the image transfer (138) and the module transfer (161) share: the start
// request that announces size and CRC of the whole data, and the data requests of up to
// 4096 bytes, each with its byte offset and its own CRC. Every request is a Write with
// `extra` 0; a failed exchange only fails its attempt, and the next attempt follows at once,
// except after a request the device left unanswered: the link then first waits until nothing
// has arrived for at least 100 ms (ReportLink::kQuietMs).
namespace corvale::transfer {

inline constexpr std::uint32_t kBlockSize = 4096;
// Header, offset (4) and CRC (2) in front of every block.
inline constexpr std::uint32_t kDataRequestOverhead = 14;
inline constexpr unsigned kStartAttempts = 3;
inline constexpr unsigned kBlockAttempts = 5;
inline constexpr unsigned kPhaseTimeoutMs = 5000;

inline constexpr int kProgressStarted = 21;
inline constexpr int kProgressDataCeiling = 98;
inline constexpr int kProgressDone = 100;

static_assert(kBlockSize + kDataRequestOverhead <= ReportLink::kBufferSize);

// Writes the header of a transfer request: a Write whose `extra` byte is always 0.
void WriteRequestHeader(std::uint8_t* request, std::uint16_t code, std::uint8_t argument,
                        std::uint16_t payloadLength);

// True when the reply in the link's responseBuffer() is a WriteReply to `code` carrying
// `length` payload bytes.
bool IsWriteReply(const ReportLink& link, std::uint16_t length, std::uint16_t code);

// Hands progress values, with the bytes accepted by then, to the caller's callback, each only
// when it is above the last one.
class ProgressReporter {
public:
    ProgressReporter(ProgressCallback callback, void* context) : callback_(callback), context_(context) {}
    void Report(int value, std::uint32_t bytesDone);

private:
    ProgressCallback callback_;
    void* context_;
    int last_ = 0;
};

// Start phase, at most 3 attempts: the header with `code`, the `lead` bytes (the target
// byte of an image; none for a module), the data's size and its Crc16.
// 0 accepted; -11 the link stopped; -15 not accepted.
int SendStartPhase(ReportLink& link, std::uint16_t code, const std::uint8_t* lead, std::size_t leadLength,
                   const std::uint8_t* data, std::uint32_t size);

// Data phase: every block at most 5 times, progress min(21 + offset x 77 / size, 98) after
// each accepted block. The last block's reply must carry status byte 0.
// 0 all accepted; -11 the link stopped; -15 a block not accepted or a bad last status.
// On failure `stoppedAt` (when given) receives the offset of the block in question.
int SendDataPhase(ReportLink& link, std::uint16_t code, const std::uint8_t* data, std::uint32_t size,
                  ProgressReporter& progress, std::uint32_t* stoppedAt = nullptr);

// Progress after `sent` of `size` bytes have been accepted.
int DataProgress(std::uint32_t sent, std::uint32_t size);

// Keeps the link's `transferActive` at 1 for one scope, so that a failing read during the
// transfer ends the receive thread without the link-lost notification; the transfer itself
// then ends with -11 at its next attempt.
class ActiveTransfer {
public:
    explicit ActiveTransfer(ReportLink& link) : link_(link) { link_.transferActive.store(1); }
    ~ActiveTransfer() { link_.transferActive.store(0); }
    ActiveTransfer(const ActiveTransfer&) = delete;
    ActiveTransfer& operator=(const ActiveTransfer&) = delete;

private:
    ReportLink& link_;
};

}  // namespace corvale::transfer
