/*
 * Carries out one command from its descriptor: it checks the block, builds the request in the
 * link's own buffer, sends it, checks the reply and copies the results out. Every refusal returns
 * before the first write to the block or a caller's buffer, so a failed command leaves their
 * earlier contents in place.
 */
#include "commands/command_exchange.h"

#include <algorithm>
#include <cstring>

#include "commands/message_header.h"
#include "base/result_codes.h"

namespace corvale {

namespace {

// The 6 is the block number (4 bytes) and the length (2 bytes) that go ahead of the data in a
// block write.
constexpr std::size_t kMaxBlockData = kMaxPayload - 6;

bool HasBufferCopy(const CommandDescriptor& command) {
    for (int i = 0; i < command.takeCount; ++i) {
        if (command.takes[i].toCallerBuffer) return true;
    }
    return false;
}

}  // namespace

int RunCommand(ReportLink& link, CommandParams* params, const CommandDescriptor& command) {
    if (!params) return kBadParams;

    const bool blockWrite = command.handling == Handling::BlockWrite;
    const bool blockRead = command.handling == Handling::BlockRead;
    // Loaded only for block transfers, since other commands may keep ordinary bytes at these
    // positions.
    const std::uint16_t dataLength =
        blockWrite || blockRead ? LoadField<std::uint16_t>(*params, params_layout::kBlockLength) : 0;
    std::uint8_t* blockBuffer =
        blockWrite || blockRead ? LoadField<std::uint8_t*>(*params, params_layout::kBlockBuffer) : nullptr;
    std::uint8_t* replyBuffer = HasBufferCopy(command) ? LoadField<std::uint8_t*>(*params, params_layout::kBuffer) : nullptr;
    // A missing caller buffer is a bad block, not a crash.
    if ((dataLength > 0 && !blockBuffer) || (HasBufferCopy(command) && !replyBuffer)) return kBadParams;
    // The 16-bit length field of the block write and of the block read's reply holds 6 + L.
    if (dataLength > kMaxBlockData) return kBadParams;

    // For a block write with L = 512, the 6 fixed bytes make the payload 518 long, and the data
    // starts at payload offset 6.
    const std::size_t payloadLength = command.requestLength + (blockWrite ? dataLength : 0);
    const std::size_t requestLength = header::kSize + payloadLength;
    std::uint8_t* request = link.requestBuffer();
    std::memset(request, 0, ReportLink::kReportLength);
    WriteHeader(request, command.kind, command.code, command.sendsArgument ? params->argument() : 0,
                command.sendsExtra ? params->extra() : 0, static_cast<std::uint16_t>(payloadLength));
    for (int i = 0; i < command.sendCount; ++i) {
        const FieldCopy& send = command.sends[i];
        std::memcpy(request + header::kSize + send.payloadPos, params->bytes + send.blockPos, send.count);
    }
    if (blockWrite && dataLength > 0) std::memcpy(request + header::kSize + command.requestLength, blockBuffer, dataLength);

    if (command.handling == Handling::TextReceiver) {
        // Done before sending, so that the receiver is in place by the time the device acts on the
        // command; with argument 0 it stays cleared.
        link.textCallback.store(nullptr);
        if (params->argument() != 0) {
            link.textCallback.store(LoadField<TextCallback>(*params, params_layout::kReceiver));
        }
    }

    const int result = link.SendRequest(request, static_cast<unsigned>(requestLength), command.timeoutMs);
    if (result != kOk) return result;

    const std::uint8_t* reply = link.responseBuffer();
    const std::size_t expectedLength = command.replyLength + (blockRead ? dataLength : 0);
    if (ReadLe16(reply + header::kLength) != expectedLength) return kBadReply;
    if (reply[header::kKind] != static_cast<std::uint8_t>(ReplyKindFor(command.kind))) return kBadReply;
    if (ReadLe16(reply + header::kCode) != command.code) return kBadReply;
    // The length field is only what the reply announces; the copies below need that many bytes to
    // have really arrived.
    if (header::kSize + expectedLength > link.responseSize()) return kBadReply;

    const std::uint8_t* payload = reply + header::kSize;
    for (int i = 0; i < command.takeCount; ++i) {
        const FieldCopy& take = command.takes[i];
        std::uint8_t* target = take.toCallerBuffer ? replyBuffer + take.blockPos : params->bytes + take.blockPos;
        std::memcpy(target, payload + take.payloadPos, take.count);
        // For TakeText(0, 0, 40) the zero lands at 40, just ahead of the next text at 41.
        if (take.terminated) params->bytes[take.blockPos + take.count] = 0;
    }
    if (command.argumentTo >= 0) params->bytes[command.argumentTo] = reply[header::kArgument];
    if (blockRead && dataLength > 0) std::memcpy(blockBuffer, payload + command.replyLength, dataLength);
    return kOk;
}

}  // namespace corvale
