#pragma once

#include <memory>
#include <string>

// Keeps programs apart on one device: every program that talks to a Corvale holds the lock
// of the device's identity from before its first request until after its last, through the
// device's restarts. The lock is the machine's, seen by every process and session (Linux: an
// flock on a file under /run/lock; Windows: a named mutex in the global namespace), and the
// system frees it when its holder dies, however it dies.
namespace corvale {

enum class DeviceLockOutcome {
    Taken,        // this program holds the lock now
    Busy,         // another program holds it
    Unavailable,  // no lock can be made here (the program goes on without one)
};

// Held while it lives; the backend that made it says which lock it is (HidBackend::LockDevice).
class DeviceLock {
public:
    virtual ~DeviceLock() = default;

protected:
    DeviceLock() = default;
};

// The machine's lock of `identity`, taken without waiting; null unless Taken. Windows:
// released on the thread that took it (a mutex belongs to its thread).
std::unique_ptr<DeviceLock> TakeMachineDeviceLock(const std::string& identity, DeviceLockOutcome& outcome);

// The lock's name for `identity`: letters, digits, '.', '-' and '_' as they are, every other
// byte as "%XX", so that two identities never share a name and none leaves the lock's folder.
std::string DeviceLockName(const std::string& identity);

}  // namespace corvale
