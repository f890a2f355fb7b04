#include "cli/session_inhibitor.h"

#include <windows.h>

namespace corvale::cli {

// A console program has no window to refuse the end of the session with; it can only keep
// the machine awake. The console events are handled by the interrupt guard.
bool SessionInhibitor::Hold(const std::string&) {
    if (held_) return true;
    held_ = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    return held_;
}

void SessionInhibitor::Release() {
    if (held_) SetThreadExecutionState(ES_CONTINUOUS);
    held_ = false;
}

}  // namespace corvale::cli
