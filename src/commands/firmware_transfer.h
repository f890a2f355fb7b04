#pragma once

#include <cstdint>

#include "commands/command_params.h"
#include "link/framing/report_link.h"

// The two firmware transfer commands, rows 138 and 161 of the table of commands.
namespace corvale {

// 138: writes one package image (block fields at params_layout::kImage...).
int FirmwareImageCommand(ReportLink& link, CommandParams* params);
// 161: writes a module image and applies it step by step (params_layout::kModule...).
int ModuleImageCommand(ReportLink& link, CommandParams* params);

// Progress of one image in percent: 21 once the start request is accepted, rising values up
// to 98 while data is accepted, 100 when the command succeeded; beside it the data bytes the
// device has accepted so far, exactly. Runs on the transfer's thread while the connection is
// locked: it must return quickly and must not issue commands.
using ProgressCallback = void (*)(int value, std::uint32_t bytesDone, void* context);

// Fills the fields of command 138. The image must stay writable and untouched by other
// threads until the command returns: its check descrambles the bytes in place and restores
// them.
void SetImageTransfer(CommandParams& params, std::uint8_t* image, std::uint32_t size,
                      ProgressCallback progress, void* context);

// The phase a failed command 138 stopped in (params_layout::kImageStopPhase).
enum class TransferPhase : std::uint32_t { None = 0, Check = 1, Start = 2, Data = 3, End = 4 };

// Where a transfer stopped: the phase and, in the data phase, the refused block's offset.
struct TransferStop {
    TransferPhase phase = TransferPhase::None;
    std::uint32_t offset = 0;
};

// Where a command 138 stopped, from its block (params_layout::kImageStopPhase, written on every
// return).
TransferStop ImageTransferStop(const CommandParams& params);

// The three phases of command 138 for an image already checked as `kind` (0-5): start,
// 4096-byte data blocks, end. 0, -11 (link stopped), -15 (start or data not accepted) or
// -16 (end not accepted); -9 for a kind outside 0-5. An accepted end reply is 0 even when the
// link stops right after it (the device restarts to install the image).
int SendFirmwareImage(ReportLink& link, const std::uint8_t* image, std::uint32_t size, int kind,
                      ProgressCallback progress, void* context, TransferStop* stop = nullptr);

}  // namespace corvale
