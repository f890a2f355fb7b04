#include "cli/state_dir.h"

#include <unistd.h>

#include <cstdlib>

namespace corvale::cli {

namespace {

const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path StateDirectory() {
    if (const char* dir = Variable("CORVALE_STATE_DIR")) return dir;
    // Root updates for the whole machine; its record is the machine's, not root's home's.
    if (::geteuid() == 0) return "/var/lib/corvale-fwupdate";
    // A relative XDG_STATE_HOME names no folder of this user's, so it is passed over.
    if (const char* state = Variable("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::filesystem::path(state) / "corvale-fwupdate";
    }
    if (const char* home = Variable("HOME")) return std::filesystem::path(home) / ".local" / "state" / "corvale-fwupdate";
    return {};
}

}  // namespace corvale::cli
