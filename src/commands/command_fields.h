#pragma once

#include <cstdint>

#include "commands/command_params.h"
#include "link/framing/report_link.h"

// Typed fillers for the commands that carry a native pointer in the block; the other
// fields of those commands are plain bytes at their catalogue positions.
namespace corvale {

// 37: with `enable` set, text messages of the device reach `receiver`; otherwise none.
inline void SetTextReceiver(CommandParams& params, bool enable, TextCallback receiver) {
    params.argument() = enable ? 1 : 0;
    StoreField(params, params_layout::kReceiver, receiver);
}

// 106, 107 (1,024 bytes) and 117 (58 bytes): the buffer that receives the reply's data.
inline void SetReplyBuffer(CommandParams& params, std::uint8_t* buffer) {
    StoreField(params, params_layout::kBuffer, buffer);
}

// 120, 124 (write `length` bytes from `buffer`) and 121, 125 (read them into it) at `number`.
inline void SetBlockTransfer(CommandParams& params, std::uint32_t number, std::uint16_t length, std::uint8_t* buffer) {
    StoreField(params, params_layout::kBlockNumber, number);
    StoreField(params, params_layout::kBlockLength, length);
    StoreField(params, params_layout::kBlockBuffer, buffer);
}

// 166: a whole request message of `size` bytes; the reply replaces it.
inline void SetRawExchange(CommandParams& params, std::uint8_t* message, std::uint32_t size) {
    StoreField(params, params_layout::kRawMessage, message);
    StoreField(params, params_layout::kRawSize, size);
}

}  // namespace corvale
