/*
 * Shares one unowned pointer between threads through an atomic.
 */
#include "base/message_target.h"

#include <atomic>

namespace corvale {

namespace {
std::atomic<MessageTarget*> mainTarget{nullptr};
}

void SetMainMessageTarget(MessageTarget* target) { mainTarget.store(target); }

MessageTarget* MainMessageTarget() { return mainTarget.load(); }

// Compare and clear are one atomic step, so a target set meanwhile is kept.
void ClearMainMessageTarget(MessageTarget* target) { mainTarget.compare_exchange_strong(target, nullptr); }

}  // namespace corvale
