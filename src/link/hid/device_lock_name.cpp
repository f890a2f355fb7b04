/*
 * Builds a lock name from an identity, escaping byte by byte.
 */
#include "link/hid/device_lock.h"

#include <cstdio>

namespace corvale {

std::string DeviceLockName(const std::string& identity) {
    std::string name = "corvale-device-";
    for (const unsigned char c : identity) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (plain) {
            name += static_cast<char>(c);
        } else {
            // Room for '%', two hex digits and the terminating null: ':' becomes "%3A", and '%'
            // itself "%25", so an escape cannot be mistaken for plain text.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        }
    }
    return name;
}

}  // namespace corvale
