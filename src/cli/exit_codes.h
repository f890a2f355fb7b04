#pragma once

#include <string>

// Exit codes of corvale-fwupdate: scripts and endpoint managers act on them, so each keeps its
// meaning. `--help` prints them from the table below, and the README, the manual page (made
// from --help) and the Windows archive's README.txt follow it.
namespace corvale::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitDeclined = 2,
    kExitNoDevice = 3,
    kExitUpdateFailed = 4,
    kExitBadPackage = 5,
    kExitUpdateNeeded = 6,
    kExitDeviceUnusable = 7,
    kExitSeveralDevices = 8,
};

struct ExitCodeRow {
    ExitCode code;
    const char* name;
    const char* description;
};

inline constexpr ExitCodeRow kExitCodes[] = {
    {kExitOk, "success",
     "the update succeeded, or nothing needed doing; status: the device runs the package's firmware (or newer "
     "firmware: nothing to do without --force)"},
    {kExitUsage, "usage", "the command line was not understood"},
    {kExitDeclined, "declined", "the terms were declined or the user cancelled"},
    {kExitNoDevice, "no-device", "no Corvale was found"},
    {kExitUpdateFailed, "update-failed", "the update ran and failed"},
    {kExitBadPackage, "bad-package", "the firmware package could not be read or holds no image"},
    {kExitUpdateNeeded, "update-needed", "status: the device needs the package's firmware (an update is needed)"},
    {kExitDeviceUnusable, "device-unusable",
     "a Corvale was found but cannot be used: refused to this user, held by another program, or being updated by "
     "another program"},
    {kExitSeveralDevices, "several-devices",
     "several Corvales are connected and none was chosen (use --device or, for update, --all)"},
};

// "Exit codes:" and one line per code, for the end of --help.
std::string ExitCodesHelp();

}  // namespace corvale::cli
