#pragma once

#include <atomic>

#include "link/hid/hid_backend.h"

// The backend of whatever is built without one handed to it: the platform's own, or one that
// a test installs for the whole process. The programs compose their backends where they start
// and hand the top of the chain down, so nothing under src/ installs one.
namespace corvale {

namespace detail {
// Read by every construction that was given no backend, on any thread.
inline std::atomic<HidBackend*> installedHidBackend{nullptr};
}  // namespace detail

inline HidBackend& CurrentHidBackend() {
    HidBackend* backend = detail::installedHidBackend.load();
    return backend ? *backend : PlatformHidBackend();
}

// Installs a backend for the whole process; null restores the platform's own.
inline void InstallHidBackend(HidBackend* backend) { detail::installedHidBackend.store(backend); }

// The backend an object was given, or else the process-wide one as it is at the time of the call.
inline HidBackend& GivenOrCurrentHidBackend(HidBackend* given) { return given ? *given : CurrentHidBackend(); }

}  // namespace corvale
