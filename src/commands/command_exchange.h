#pragma once

#include "commands/command_params.h"
#include "commands/command_descriptor.h"
#include "link/framing/report_link.h"

// The steps every command shares, fed by the command's row of the catalogue:
//  1. no block: -10, nothing sent;
//  2. clear the request, write the header (kind, code, argument or 0, extra or 0, length);
//  3. copy the payload from the row's block positions;
//  4. SendRequest with the row's time-out; its failures are returned unchanged;
//  5. the reply's length, then kind, then code must be the expected ones, else -12 (also
//     when fewer bytes arrived than its length field announces);
//  6. copy the results into the block (and terminating zeros) and return 0.
// A failing command writes nothing into the block or a caller's buffer. A command whose
// caller buffer is missing, or a block transfer of more than 65,529 bytes (6 + L must fit the
// 16-bit length field), gives -10 and sends nothing.
namespace corvale {

int RunCommand(ReportLink& link, CommandParams* params, const CommandDescriptor& command);

}  // namespace corvale
