#include "cli/session_inhibitor.h"

#include "base/wide_text_win32.h"

namespace corvale::cli {

// A console program has no window to refuse the end of the session with; it can only keep
// the machine awake. The console events are handled by the interrupt guard.
bool SessionInhibitor::Hold(const std::string& why) {
    if (held_) return true;
    held_ = awake_.Hold(Utf8ToWide(why));
    return held_;
}

void SessionInhibitor::Release() {
    awake_.Release();
    held_ = false;
}

}  // namespace corvale::cli
