/*
 * Gives a write its time, then settles how it ended.
 */
#include "link/hid/pending_write.h"

namespace corvale {

bool FinishPendingWrite(PendingWrite& write, int timeoutMs) {
    if (!write.EndsWithin(timeoutMs)) write.Cancel();
    return write.Taken();
}

}  // namespace corvale
