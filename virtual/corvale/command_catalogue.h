#pragma once

#include <cstdint>
#include <span>

// The device's list of ordinary commands: every code it accepts as a Write and as a Read,
// what a well-formed request carries and how long the reply's payload is. The firmware
// transfer codes are not in it (see firmware_receiver.h).
namespace corvale::virt {

enum MessageKind : std::uint8_t {
    kWrite = 0,
    kWriteReply = 1,
    kRead = 2,
    kReadReply = 3,
};

// Request or reply payload lengths that follow the block length L of a block transfer:
// requests of 6 + L bytes (block write), replies of 6 + L bytes (block read).
inline constexpr std::uint16_t kBlockSized = 0xFFFF;

struct CommandEntry {
    std::uint8_t kind;            // kWrite or kRead
    std::uint16_t code;
    bool sendsArgument;           // otherwise the request's argument byte must be 0
    std::uint16_t requestLength;  // payload bytes of a well-formed request, or kBlockSized
    std::uint16_t replyLength;    // payload bytes of the reply, or kBlockSized
};

std::span<const CommandEntry> CommandCatalogue();

// The entry for a request kind and code, or null when the device does not know the code.
const CommandEntry* FindCommand(std::uint8_t kind, std::uint16_t code);

}  // namespace corvale::virt
