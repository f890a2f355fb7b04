#pragma once

// How a write that the platform left under way ends (the Windows backend's overlapped writes).
// The device may take the report while the write is being cancelled: the platform then reports
// the write done, and it was done, so an answer to it may follow.
namespace corvale {

// The platform's handle on one write under way.
class PendingWrite {
public:
    virtual ~PendingWrite() = default;
    // True when the write has ended within `timeoutMs` (-1: waits without limit).
    virtual bool EndsWithin(int timeoutMs) = 0;
    // Asks the platform to withdraw this write alone; it may have ended already, or still end
    // with the report taken.
    virtual void Cancel() = 0;
    // Waits until the write has ended; true when the device took the report.
    virtual bool Taken() = 0;
};

// Waits up to `timeoutMs` for the write and cancels it if it has not ended by then. Returns
// only once the write has ended, so that its report and bookkeeping may be used again: true
// when the device took the report, also during the cancel.
bool FinishPendingWrite(PendingWrite& write, int timeoutMs);

}  // namespace corvale
