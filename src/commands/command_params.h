#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The parameter block of a connection: a caller fills it, runs a command by number, and
// reads the results back from fixed positions. Position 0 is `argument`, 184 `extra`.
//
// Commands that carry a native pointer (37, 106, 107, 117, 120, 121, 124, 125, 138, 161,
// 166) keep the order of their fields but give each pointer the native width, so on 64-bit
// builds the fields behind a pointer move up (see the offsets below); on 32-bit builds the
// offsets are the device protocol's own. Byte fields sent to the device never move.
namespace corvale {

struct CommandParams {
    static constexpr std::size_t kDataSize = 184;
    static constexpr std::size_t kExtraPos = 184;

    std::uint8_t bytes[188] = {};

    std::uint8_t& argument() { return bytes[0]; }
    std::uint8_t& extra() { return bytes[kExtraPos]; }
};
static_assert(sizeof(CommandParams) == 188);

inline constexpr std::size_t kPtr = sizeof(void*);
constexpr std::size_t AlignToPointer(std::size_t pos) { return (pos + kPtr - 1) / kPtr * kPtr; }

// Native field positions of the pointer-carrying commands.
namespace params_layout {
// 138: image transfer.
inline constexpr std::size_t kImage = 0;
inline constexpr std::size_t kImageSize = kPtr;
inline constexpr std::size_t kImageProgress = AlignToPointer(kPtr + 4);
inline constexpr std::size_t kImageContext = kImageProgress + kPtr;
// Written by 138 on every return, and read after a failure: the TransferPhase it stopped in
// and, in the data phase, the offset of the refused block (both 32-bit).
inline constexpr std::size_t kImageStopPhase = kImageContext + kPtr;
inline constexpr std::size_t kImageStopOffset = kImageStopPhase + 4;
// 161: module transfer.
inline constexpr std::size_t kModule = 0;
inline constexpr std::size_t kModuleLength = kPtr;
inline constexpr std::size_t kModuleSteps = kPtr + 4;          // 8 step codes
inline constexpr std::size_t kModuleStepCount = kPtr + 12;     // signed 32-bit
inline constexpr std::size_t kModuleProgress = AlignToPointer(kPtr + 16);
inline constexpr std::size_t kModuleContext = kModuleProgress + kPtr;
// 37: text receiver; 106, 107, 117: caller buffer.
inline constexpr std::size_t kReceiver = 4;
inline constexpr std::size_t kBuffer = 4;
// 120, 121, 124, 125: number A, length L, caller buffer.
inline constexpr std::size_t kBlockNumber = 4;
inline constexpr std::size_t kBlockLength = 8;
inline constexpr std::size_t kBlockBuffer = 12;
// 166: raw exchange.
inline constexpr std::size_t kRawMessage = 0;
inline constexpr std::size_t kRawSize = kPtr;
}  // namespace params_layout

// Byte-exact access to the block: values are copied as they stand in memory (little-endian
// on every platform the updater runs on), pointers at their native width.
template <typename T>
void StoreField(CommandParams& p, std::size_t pos, T value) {
    static_assert(sizeof(T) <= CommandParams::kDataSize);
    std::memcpy(p.bytes + pos, &value, sizeof(T));
}
template <typename T>
T LoadField(const CommandParams& p, std::size_t pos) {
    T value;
    std::memcpy(&value, p.bytes + pos, sizeof(T));
    return value;
}

}  // namespace corvale
