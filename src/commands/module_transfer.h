#pragma once

#include <cstdint>

#include "commands/command_params.h"
#include "commands/firmware_transfer.h"
#include "link/framing/report_link.h"

// Command 161: a "SIAM" module image is written like a package image and then applied by
// the device in numbered steps, each confirmed by a completion notification.
namespace corvale {

// The block holds step codes at 8 positions.
inline constexpr int kMaxModuleSteps = 8;
// How long one apply step may take, for its reply and again for its completion.
inline constexpr unsigned kApplyTimeoutMs = 81080;

// Fills the fields of command 161. False, with the block unchanged, for more than
// kMaxModuleSteps step codes; a count of 0 or less means no step.
bool SetModuleTransfer(CommandParams& params, const std::uint8_t* module, std::uint32_t length,
                       const std::uint8_t* steps, int stepCount, ProgressCallback progress, void* context);

// The phases of command 161 for a module's payload: start, data blocks, then one apply
// request per step code, each followed by the device's completion notification.
// 0, -7 (no completion in time), -11 (link stopped), -15 (start or data not accepted) or
// -16 (an apply step not accepted, or completed with a non-zero result).
int SendModuleImage(ReportLink& link, const std::uint8_t* payload, std::uint32_t length,
                    const std::uint8_t* steps, int stepCount, ProgressCallback progress, void* context);

}  // namespace corvale
