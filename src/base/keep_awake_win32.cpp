/*
 * Holds at most one of two things at a time, a power request or the thread's execution state; the
 * two members record which, so a repeated Hold changes nothing and Release undoes just that one.
 */
#include "base/keep_awake_win32.h"

#include <windows.h>

namespace corvale {

bool KeepAwake::Hold(const std::wstring& reason) {
    if (request_ != nullptr || executionState_) return true;
    // The request keeps its own copy of the text.
    std::wstring text = reason;
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = text.data();
    HANDLE request = PowerCreateRequest(&context);
    if (request != INVALID_HANDLE_VALUE && request != nullptr) {
        if (PowerSetRequest(request, PowerRequestSystemRequired)) {
            request_ = request;
            return true;
        }
        CloseHandle(request);
    }
    // The call returns the previous state, or 0 on failure; ES_CONTINUOUS keeps the new one in
    // force until this thread sets another.
    executionState_ = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    return executionState_;
}

void KeepAwake::Release() {
    if (request_ != nullptr) {
        PowerClearRequest(request_, PowerRequestSystemRequired);
        CloseHandle(request_);
        request_ = nullptr;
    }
    if (executionState_) SetThreadExecutionState(ES_CONTINUOUS);
    executionState_ = false;
}

}  // namespace corvale
