/*
 * Passes a caller-built message through the link and overwrites the caller's buffer with the
 * reply.
 */
#include "commands/raw_exchange.h"

#include <algorithm>
#include <cstring>

#include "commands/message_header.h"
#include "base/result_codes.h"

namespace corvale {

namespace {
constexpr std::uint32_t kLargestMessage = header::kSize + kMaxPayload;
constexpr unsigned kRawTimeoutMs = 60000;
}  // namespace

int RawExchangeCommand(ReportLink& link, CommandParams* params) {
    if (!params) return kBadParams;
    auto* message = LoadField<std::uint8_t*>(*params, params_layout::kRawMessage);
    const auto size = LoadField<std::uint32_t>(*params, params_layout::kRawSize);
    // The minimum of 8 makes the read of the length field below stay inside the buffer.
    if (!message || size < header::kSize || size > kLargestMessage) return kBadParams;
    // The length field decides what is sent: with 4 in it, 12 bytes go out even if the size is 20,
    // while a size of 10 is refused.
    const unsigned length = header::kSize + ReadLe16(message + header::kLength);
    if (size < length) return kBadParams;

    std::uint8_t* request = link.requestBuffer();
    std::memcpy(request, message, size);
    const int result = link.SendRequest(request, length, kRawTimeoutMs);
    if (result != kOk) return result;

    const std::uint8_t* reply = link.responseBuffer();
    const std::size_t replyLength = header::kSize + ReadLe16(reply + header::kLength);
    // A reply longer than the buffer is cut, but its header keeps the full length.
    std::memcpy(message, reply, std::min({replyLength, std::size_t{size}, link.responseSize()}));
    return kOk;
}

}  // namespace corvale
