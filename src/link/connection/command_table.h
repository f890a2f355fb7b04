#pragma once

#include <array>

#include "commands/command_params.h"
#include "link/framing/report_link.h"

// The dispatch table of the connection: every command number 0-166 exactly once, each with
// its handler. Most handlers are the one shared exchange routine fed by the command's row
// of the catalogue (commands/command_catalogue.h); 138 and 161 are the firmware transfer
// handlers of commands/firmware_transfer.h.
namespace corvale {

// Runs one command on the link with the connection's parameter block (null: no block).
// Called only by CDeviceCommApp::Execute, with the connection lock and `linkLock` held.
using CommandHandler = int (*)(ReportLink& link, CommandParams* params);

struct CommandEntry {
    int number;
    CommandHandler handler;
};

inline constexpr int kCommandCount = 167;

const std::array<CommandEntry, kCommandCount>& CommandTable();

// Walks the whole table; null when `commandId` is not in it.
CommandHandler FindCommandHandler(int commandId);

}  // namespace corvale
