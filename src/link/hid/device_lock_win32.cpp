#include "link/hid/device_lock.h"

#include <windows.h>

// A named mutex in the global namespace, so that programs of every session on the machine
// see it. A program that ends without releasing it leaves it abandoned, and the next program
// that asks takes it.
namespace corvale {
namespace {

class MutexLock final : public DeviceLock {
public:
    explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
    ~MutexLock() override {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }

private:
    HANDLE mutex_;
};

std::wstring MutexName(const std::string& identity) {
    const std::string name = "Global\\" + DeviceLockName(identity);
    return std::wstring(name.begin(), name.end());  // the name holds ASCII only
}

}  // namespace

std::unique_ptr<DeviceLock> TakeMachineDeviceLock(const std::string& identity, DeviceLockOutcome& outcome) {
    outcome = DeviceLockOutcome::Unavailable;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, MutexName(identity).c_str());
    if (mutex == nullptr) {
        // A mutex made by a program of another user, which this one may not open for taking.
        if (GetLastError() == ERROR_ACCESS_DENIED) outcome = DeviceLockOutcome::Busy;
        return nullptr;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        outcome = DeviceLockOutcome::Taken;
        return std::unique_ptr<DeviceLock>(new MutexLock(mutex));
    }
    if (waited == WAIT_TIMEOUT) outcome = DeviceLockOutcome::Busy;
    CloseHandle(mutex);
    return nullptr;
}

}  // namespace corvale
