#pragma once

#include "commands/command_params.h"
#include "link/framing/report_link.h"

// Command 166: sends a message the caller built whole (header included) from the buffer
// at params_layout::kRawMessage with the size at params_layout::kRawSize, and copies the
// reply message back into that buffer, never more than the size. The reply is not checked.
// -10 without a block, without a buffer, or for a size that is below 8, above 65,543, or
// below 8 plus the message's own length field: the message must be complete.
namespace corvale {

int RawExchangeCommand(ReportLink& link, CommandParams* params);

}  // namespace corvale
