/*
 * Builds the start and data requests of a transfer, repeats them until the device accepts or the
 * attempts run out, and turns accepted bytes into progress values. A caller runs SendStartPhase
 * first and SendDataPhase after it with the same data, since the start announces the size and CRC
 * of the whole. Both phases look at the link's stop flag before each attempt and work in the
 * link's shared buffers.
 */
#include "commands/transfer_phases.h"

#include <algorithm>
#include <cstring>

#include "commands/message_header.h"
#include "base/result_codes.h"
#include "package/crc16.h"

namespace corvale::transfer {
namespace {

constexpr std::size_t kHeaderSize = header::kSize;
// Reply byte 8: the device's status of the block just taken.
constexpr std::size_t kBlockStatusPos = header::kSize;

// Stores byte by byte because the target may be unaligned: after one lead byte the size sits at
// position 9. 0x00012000 becomes 00 20 01 00.
void StoreLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool Stopped(const ReportLink& link) { return link.stopRequested.load() != 0; }

}  // namespace

void WriteRequestHeader(std::uint8_t* request, std::uint16_t code, std::uint8_t argument,
                        std::uint16_t payloadLength) {
    WriteHeader(request, MessageKind::Write, code, argument, 0, payloadLength);
}

// Compares length, kind and code only; the status byte in the header is not looked at.
bool IsWriteReply(const ReportLink& link, std::uint16_t length, std::uint16_t code) {
    const std::uint8_t* reply = link.responseBuffer();
    return ReadLe16(reply + header::kLength) == length &&
           reply[header::kKind] == static_cast<std::uint8_t>(MessageKind::WriteReply) &&
           ReadLe16(reply + header::kCode) == code;
}

void ProgressReporter::Report(int value, std::uint32_t bytesDone) {
    // Swallows repeats, which are common for large images: 1 MiB has 256 blocks but only 77
    // percent steps, so the callback does not see each block's byte count.
    if (value <= last_) return;
    last_ = value;
    if (callback_) callback_(value, bytesDone, context_);
}

int SendStartPhase(ReportLink& link, std::uint16_t code, const std::uint8_t* lead, std::size_t leadLength,
                   const std::uint8_t* data, std::uint32_t size) {
    const std::uint16_t crc = Crc16(data, size);
    const std::size_t payloadLength = leadLength + 6;
    const auto requestLength = static_cast<unsigned>(kHeaderSize + payloadLength);
    std::uint8_t* request = link.requestBuffer();
    for (unsigned attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (Stopped(link)) return kLinkStopped;
        // Clears leftovers of an earlier request from the first report's length of the buffer; it
        // must precede the header and payload writes.
        std::memset(request, 0, static_cast<std::size_t>(link.outputReportLength));
        WriteRequestHeader(request, code, 0, static_cast<std::uint16_t>(payloadLength));
        if (leadLength > 0) std::memcpy(request + kHeaderSize, lead, leadLength);
        StoreLe32(request + kHeaderSize + leadLength, size);
        WriteLe16(request + kHeaderSize + leadLength + 4, crc);
        if (link.SendRequest(request, requestLength, kPhaseTimeoutMs) == kOk && IsWriteReply(link, 0, code))
            return kOk;
    }
    return kTransferRefused;
}

// `size` must not be 0, as it is the divisor; the data loop guarantees that. For 4096 of 10,000
// bytes the share is 315,392 / 10,000 = 31, giving 52.
int DataProgress(std::uint32_t sent, std::uint32_t size) {
    // 64-bit product: exact for every size, not only those whose product fits 32 bits.
    const std::uint64_t share = static_cast<std::uint64_t>(sent) * (kProgressDataCeiling - kProgressStarted) / size;
    return static_cast<int>(std::min<std::uint64_t>(kProgressStarted + share, kProgressDataCeiling));
}

int SendDataPhase(ReportLink& link, std::uint16_t code, const std::uint8_t* data, std::uint32_t size,
                  ProgressReporter& progress, std::uint32_t* stoppedAt) {
    std::uint8_t* request = link.requestBuffer();
    std::uint32_t offset = 0;
    std::uint8_t lastStatus = 0;
    std::uint32_t lastOffset = 0;
    // 10,000 bytes go out as blocks of 4096, 4096 and 1808 at offsets 0, 4096 and 8192. With size
    // 0 nothing is sent and the result is kOk.
    while (offset < size) {
        const std::uint32_t blockLength = std::min(kBlockSize, size - offset);
        const std::uint8_t* block = data + offset;
        // The block goes into the request once; a repeated attempt resends the same bytes.
        WriteRequestHeader(request, code, 0, static_cast<std::uint16_t>(blockLength + 6));
        StoreLe32(request + kHeaderSize, offset);
        WriteLe16(request + kHeaderSize + 4, Crc16(block, blockLength));
        std::memcpy(request + kDataRequestOverhead, block, blockLength);

        // Stored before the attempts, so both early returns below leave this block's offset with
        // the caller.
        if (stoppedAt != nullptr) *stoppedAt = offset;
        bool accepted = false;
        for (unsigned attempt = 0; attempt < kBlockAttempts && !accepted; ++attempt) {
            if (Stopped(link)) return kLinkStopped;
            accepted = link.SendRequest(request, blockLength + kDataRequestOverhead, kPhaseTimeoutMs) == kOk &&
                       IsWriteReply(link, 1, code);
        }
        if (!accepted) return kTransferRefused;
        // Saved now because the next block's reply replaces the buffer's contents.
        lastStatus = link.responseBuffer()[kBlockStatusPos];
        lastOffset = offset;
        offset += blockLength;
        // Runs before the last status is judged, so a transfer can report 98 and still end as
        // refused.
        progress.Report(DataProgress(offset, size), offset);
    }
    // Only the last block's status counts: the device reports there whether the whole data
    // arrived intact.
    if (lastStatus == 0) return kOk;
    if (stoppedAt != nullptr) *stoppedAt = lastOffset;
    return kTransferRefused;
}

}  // namespace corvale::transfer
