#include "cli/session_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace corvale::cli {

namespace {
// A system bus that does not answer must not hold up the update.
constexpr std::uint64_t kCallTimeoutMicros = 2'000'000;

// What to hold, most first. logind suspends on a closed lid or a sleep key in spite of a
// sleep inhibitor (LidSwitchIgnoreInhibited=yes), unless the keys themselves are held; it
// lets only some users hold them, so the plain sleep and shutdown hold is the fallback.
constexpr const char* kHolds[] = {
    "sleep:shutdown:handle-lid-switch:handle-suspend-key:handle-hibernate-key",
    "sleep:shutdown",
};

// The inhibitor's descriptor, or -1 when logind refused this hold; `answered` is false when
// the bus gave no answer in time (then no other hold is worth asking for).
int Inhibit(sd_bus* bus, const char* what, const std::string& why, bool& answered) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int descriptor = -1;
    int handle = -1;
    // logind keeps the inhibitor while the returned descriptor stays open.
    const int called = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", what,
                                          "Corvale FW-Updater", why.c_str(), "block");
    answered = called != -ETIMEDOUT;
    if (called >= 0 && sd_bus_message_read(reply, "h", &descriptor) >= 0) {
        // The reply owns the descriptor it carries.
        handle = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return handle;
}

}  // namespace

bool SessionInhibitor::Hold(const std::string& why) {
    if (held_) return true;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicros);
    for (const char* what : kHolds) {
        bool answered = true;
        handle_ = Inhibit(bus, what, why, answered);
        if (handle_ >= 0 || !answered) break;
    }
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
