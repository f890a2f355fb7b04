#pragma once

#include "commands/command_params.h"
#include "link/report_link.h"

// The two firmware transfer commands, entries 138 and 161 of the dispatch table.
namespace corvale {

// 138: writes one package image (block fields at params_layout::kImage...).
int FirmwareImageCommand(ReportLink& link, CommandParams* params);
// 161: writes a module image and applies it step by step (params_layout::kModule...).
int ModuleImageCommand(ReportLink& link, CommandParams* params);

}  // namespace corvale
