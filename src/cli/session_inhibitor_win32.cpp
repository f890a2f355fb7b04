#include "cli/session_inhibitor.h"

#include <windows.h>

namespace corvale::cli {

// A console program has no window to refuse the end of the session with; it can only keep
// the machine awake. The console events are handled by the interrupt guard.
bool SessionInhibitor::Hold(const std::string& why) {
    if (held_) return true;
    std::wstring reason(why.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, why.data(), static_cast<int>(why.size()), reason.data(),
                                           static_cast<int>(reason.size()));
    reason.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    held_ = awake_.Hold(reason);
    return held_;
}

void SessionInhibitor::Release() {
    awake_.Release();
    held_ = false;
}

}  // namespace corvale::cli
