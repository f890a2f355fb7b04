#pragma once

#include <cstdint>

// The device's own answer codes. Reply byte 4 (status) says whether a request was taken;
// the data phase of a transfer adds a block status, and the apply phase ends with a
// completion notification that carries a result.
namespace corvale::virt {

enum DeviceStatus : std::uint8_t {
    kStatusOk = 0x00,
    kStatusRefused = 0x01,        // not possible now: wrong mode, no transfer in progress
    kStatusMalformed = 0x02,      // the request's header or length is wrong
    kStatusImageRejected = 0x03,  // the received image is incomplete, its CRC or its mark is wrong
    kStatusBadStart = 0x04,       // unknown target, or an image size the device cannot take
};

enum BlockStatus : std::uint8_t {
    kBlockGood = 0x00,
    kBlockCrcMismatch = 0x01,
    kBlockOutOfOrder = 0x02,  // neither the next offset nor a repeat of the last block
    kBlockNoTransfer = 0x03,
    kBlockBeyondSize = 0x04,  // reaches past the size announced at the start
    kBlockBadLength = 0x05,   // empty, or longer than 4096 bytes
};

enum CompletionResult : std::uint8_t {
    kApplyDone = 0x00,
    kApplyNothingVerified = 0x01,  // no complete module image with the announced CRC
};

}  // namespace corvale::virt
