#pragma once

// Exit codes of corvale-fwupdate, documented in the README for people who script updates.
namespace corvale::cli {

enum ExitCode : int {
    kExitOk = 0,             // the update succeeded, or nothing needed to be done
    kExitUsage = 1,          // the command line was not understood
    kExitDeclined = 2,       // the terms were declined or the user cancelled
    kExitNoDevice = 3,       // no Corvale was found (or it could not be opened)
    kExitUpdateFailed = 4,   // the update ran and failed
    kExitBadPackage = 5,     // the firmware package could not be read or holds no image
};

}  // namespace corvale::cli
