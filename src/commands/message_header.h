#pragma once

#include <cstddef>
#include <cstdint>

#include "base/little_endian.h"

// The 8-byte header that leads every command request and reply, then `length` payload
// bytes. Multi-byte numbers are little-endian.
namespace corvale {

enum class MessageKind : std::uint8_t {
    Write = 0,
    WriteReply = 1,
    Read = 2,
    ReadReply = 3,
};

constexpr MessageKind ReplyKindFor(MessageKind request) {
    return request == MessageKind::Write ? MessageKind::WriteReply : MessageKind::ReadReply;
}

namespace header {
inline constexpr std::size_t kKind = 0;
inline constexpr std::size_t kCode = 1;      // 16-bit; the high byte is the command group
inline constexpr std::size_t kArgument = 3;
inline constexpr std::size_t kExtra = 4;     // request; in a reply the status byte
inline constexpr std::size_t kLength = 6;    // 16-bit payload length
inline constexpr std::size_t kSize = 8;
}  // namespace header

inline constexpr std::size_t kMaxPayload = 65535;

// Writes a request header; the reserved byte 5 is 0.
inline void WriteHeader(std::uint8_t* message, MessageKind kind, std::uint16_t code, std::uint8_t argument,
                        std::uint8_t extra, std::uint16_t length) {
    message[header::kKind] = static_cast<std::uint8_t>(kind);
    WriteLe16(message + header::kCode, code);
    message[header::kArgument] = argument;
    message[header::kExtra] = extra;
    message[5] = 0;
    WriteLe16(message + header::kLength, length);
}

}  // namespace corvale
