#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/hid/pending_write.h"

// How the Windows backend ends an overlapped write, over a write whose ending the test scripts:
// Wine completes every HID write before WriteFile returns, so only here does a write outlast
// its time-out.
namespace corvale {
namespace {

class ScriptedWrite final : public PendingWrite {
public:
    ScriptedWrite(bool endsInTime, bool taken) : endsInTime_(endsInTime), taken_(taken) {}

    bool EndsWithin(int timeoutMs) override {
        calls.push_back("wait " + std::to_string(timeoutMs));
        return endsInTime_;
    }
    void Cancel() override { calls.push_back("cancel"); }
    bool Taken() override {
        calls.push_back("result");
        return taken_;
    }

    std::vector<std::string> calls;

private:
    bool endsInTime_;
    bool taken_;
};

struct EndingCase {
    const char* name;
    int timeoutMs;
    bool endsInTime;
    bool taken;  // what the platform reports once the write has ended
    std::vector<std::string> calls;
};

// The write's own result decides, also after a cancel, and it is always waited for: the report
// buffer and the OVERLAPPED stay in use until the write has ended.
TEST(FinishPendingWrite, TheWritesOwnResultDecidesOnceItHasEnded) {
    const EndingCase cases[] = {
        {"taken in time", 500, true, true, {"wait 500", "result"}},
        {"refused in time", 500, true, false, {"wait 500", "result"}},
        {"taken while being cancelled", 500, false, true, {"wait 500", "cancel", "result"}},
        {"withdrawn by the cancel", 500, false, false, {"wait 500", "cancel", "result"}},
        {"without limit", -1, true, true, {"wait -1", "result"}},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWrite write(c.endsInTime, c.taken);
        EXPECT_EQ(FinishPendingWrite(write, c.timeoutMs), c.taken);
        EXPECT_EQ(write.calls, c.calls);
    }
}

}  // namespace
}  // namespace corvale
