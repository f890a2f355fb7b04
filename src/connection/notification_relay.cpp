/*
 * Packs a notification's two numbers into the posted message itself, so no memory has to outlive
 * the call.
 */
#include "connection/notification_relay.h"

#include <cstdint>

#include "base/message_target.h"

namespace corvale {

void RelayNotification(int kind, int value) {
    if (MessageTarget* target = MainMessageTarget()) {
        target->Post(WM_DEVICE_NOTIFY, static_cast<std::uintptr_t>(kind), static_cast<std::intptr_t>(value));
    }
}

}  // namespace corvale
