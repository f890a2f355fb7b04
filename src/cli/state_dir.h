#pragma once

#include <filesystem>

// Where the program keeps its record of this machine's updates, for inventory tools and for
// `status` to read back: the folder named by CORVALE_STATE_DIR when it is set, otherwise the
// machine's folder for programs' state (Windows: %ProgramData%\Corvale; Linux as root:
// /var/lib/corvale-fwupdate) or, for another user on Linux, the user's
// ($XDG_STATE_HOME/corvale-fwupdate, by default ~/.local/state/corvale-fwupdate).
namespace corvale::cli {

// Empty when none can be named (no home folder).
std::filesystem::path StateDirectory();

}  // namespace corvale::cli
