#include "cli/session_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

namespace corvale::cli {

namespace {
// A system bus that does not answer must not hold up the update.
constexpr std::uint64_t kCallTimeoutMicros = 2'000'000;
}  // namespace

bool SessionInhibitor::Hold(const std::string& why) {
    if (held_) return true;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicros);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int descriptor = -1;
    // logind keeps the inhibitor while the returned descriptor stays open.
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "Inhibit", &error, &reply, "ssss", "sleep:shutdown", "Corvale FW-Updater", why.c_str(),
                           "block") >= 0 &&
        sd_bus_message_read(reply, "h", &descriptor) >= 0) {
        // The reply owns the descriptor it carries.
        handle_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    held_ = handle_ >= 0;
    return held_;
}

void SessionInhibitor::Release() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    held_ = false;
}

}  // namespace corvale::cli
