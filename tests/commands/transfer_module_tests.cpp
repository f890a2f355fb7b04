#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/result_codes.h"
#include "tests/commands/transfer_fixture.h"
#include "virtual/corvale/crc16_genibus.h"

namespace corvale::transfer_test {
namespace {

using virt::FaultPlan;
using virt::FaultRule;
using virt::RequestPhase;

constexpr std::size_t kModuleHeader = 24;

class ModuleTransferTest : public TransferTest {
protected:
    // A module whose payload takes two blocks.
    std::vector<std::uint8_t> module = maker::MakeModuleImage(0x01020304, 5000, 7);
};

std::size_t CountOf(const std::vector<std::uint32_t>& waits, std::uint32_t ms) {
    return static_cast<std::size_t>(std::count(waits.begin(), waits.end(), ms));
}

TEST_F(ModuleTransferTest, WithoutStepsEndsAfterTheDataWith100) {
    StartDevice();
    EXPECT_EQ(SendModule(module, {}), kOk);

    const std::vector<SentRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::vector<std::uint8_t> payload(module.begin() + kModuleHeader, module.end());
    EXPECT_EQ(std::vector<std::uint8_t>(requests[0].bytes.begin(), requests[0].bytes.begin() + 8),
              (std::vector<std::uint8_t>{0x00, 0x08, 0x0D, 0x00, 0x00, 0x00, 0x06, 0x00}));
    ASSERT_EQ(requests[0].bytes.size(), 14u);
    EXPECT_EQ(requests[0].Le32At(8), payload.size());
    EXPECT_EQ(requests[0].Le16At(12), virt::DeviceCrc16(payload.data(), payload.size()));
    EXPECT_EQ(requests[1].Code(), kModuleDataCode);
    EXPECT_EQ(requests[1].Block(), std::vector<std::uint8_t>(payload.begin(), payload.begin() + 4096));
    EXPECT_EQ(requests[2].Code(), kModuleDataCode);
    EXPECT_EQ(requests[2].Offset(), 4096u);

    EXPECT_EQ(progress, (std::vector<int>{21, 84, 98, 100}));
    EXPECT_EQ(app.link->transferActive.load(), 0);
    EXPECT_EQ(Violations(), std::vector<std::string>{});
}

TEST_F(ModuleTransferTest, StepsAreAppliedInOrderEachAwaitingItsCompletion) {
    StartDevice();
    EXPECT_EQ(SendModule(module, {3, 7}), kOk);

    const std::vector<SentRequest> applies = WithCode(Requests(), kApplyCode);
    ASSERT_EQ(applies.size(), 2u);
    EXPECT_EQ(applies[0].bytes, (std::vector<std::uint8_t>{0x00, 0x0B, 0x0D, 0x03, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(applies[1].Argument(), 7);
    EXPECT_EQ(corvale->AppliedSteps(), (std::vector<std::uint8_t>{3, 7}));
    // Each step: the apply request's own wait and the wait for its completion.
    EXPECT_EQ(CountOf(hostClock.WaitRequests(), kApplyWait), 4u);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(Violations(), std::vector<std::string>{});
}

struct ApplyFault {
    const char* name;
    FaultRule rule;
    int result;
    int applyRequests;
};
void PrintTo(const ApplyFault& c, std::ostream* os) { *os << c.name; }

const ApplyFault kApplyFaults[] = {
    {"CompletionResult2", FaultRule::CompletionResult(2), kFinishRefused, 1},
    {"NoCompletion", FaultRule::NoCompletion(), kTimeout, 1},
    {"ApplyRefused", FaultRule::Status(1), kFinishRefused, 2},
    {"ApplyReplyWrongCode", FaultRule::Code(kModuleDataCode), kFinishRefused, 2},
};

class ModuleApplyFails : public ModuleTransferTest, public ::testing::WithParamInterface<ApplyFault> {};

TEST_P(ModuleApplyFails, StopsAtTheFirstStep) {
    const ApplyFault& c = GetParam();
    StartDevice();
    FaultRule rule = c.rule;
    corvale->SetFaultPlan(FaultPlan{}.Add(rule.InPhase(RequestPhase::Apply).Always()));

    EXPECT_EQ(SendModule(module, {3, 7}), c.result);
    EXPECT_EQ(corvale->RequestCount(kApplyCode), c.applyRequests);
    EXPECT_EQ(progress.back(), 98);
    EXPECT_EQ(app.link->transferActive.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ModuleApplyFails, ::testing::ValuesIn(kApplyFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTransferTest, CompletionBeforeTheWaitBeginsIsStillSeen) {
    StartDevice();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::NoCompletion().InPhase(RequestPhase::Apply)));
    // Just before the wait for the completion begins (the second wait of 81080 ms), the
    // completion arrives and signals the link; then the event is reset, as a wait that starts
    // by resetting it would do. The completion must not be lost with that signal.
    bool signalled = false;
    hostClock.SetWaitHook([&](std::uint32_t ms, std::size_t count) {
        if (ms != kApplyWait || count != 2) return;
        app.link->responseEvent.Reset();
        corvale->SendNotification(4, 0);
        signalled = app.link->responseEvent.WaitFor(kDeadline);
        app.link->responseEvent.Reset();
    });

    EXPECT_EQ(SendModule(module, {5}), kOk);
    EXPECT_TRUE(signalled);
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(ModuleTransferTest, LateCompletionIsAwaitedForTheFullTime) {
    StartDevice();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::NoCompletion().InPhase(RequestPhase::Apply)));
    // The completion comes while the host waits the full 81080 ms for it, from a thread of
    // its own started as that wait begins.
    std::thread late;
    hostClock.SetWaitHook([&](std::uint32_t ms, std::size_t count) {
        if (ms == kApplyWait && count == 2) late = std::thread([&] { corvale->SendNotification(4, 0); });
    });

    EXPECT_EQ(SendModule(module, {5}), kOk);
    ASSERT_TRUE(late.joinable());
    late.join();
    EXPECT_EQ(CountOf(hostClock.WaitRequests(), kApplyWait), 2u);
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(ModuleTransferTest, EmptyPayloadSendsNoBlockAndEndsWithAClearResult) {
    StartDevice();
    // An empty module announces 0 bytes, which the device refuses: no block, no apply.
    EXPECT_EQ(SendModule(maker::MakeModuleImage(1, 0, 1), {2}), kTransferRefused);
    EXPECT_EQ(corvale->RequestCount(kModuleStartCode), 3);
    EXPECT_EQ(corvale->RequestCount(kModuleDataCode), 0);
    EXPECT_EQ(corvale->RequestCount(kApplyCode), 0);
}

TEST_F(ModuleTransferTest, BadModuleOrStepCountSendsNothing) {
    StartDevice();
    std::vector<std::uint8_t> cut(module.begin(), module.end() - 1);
    EXPECT_EQ(SendModule(cut, {}), kImageNotRecognised);

    std::vector<std::uint8_t> image = MakeImage(kImageFwup, 5000);
    EXPECT_EQ(SendModule(image, {}), kImageNotRecognised);

    {
        // Nine step codes do not fit the block: the helper refuses them, and a block filled
        // by hand with that count is refused before anything is sent.
        CommandScope scope(app);
        const std::vector<std::uint8_t> nine(9, 1);
        ASSERT_TRUE(SetModuleTransfer(scope.params(), module.data(), static_cast<std::uint32_t>(module.size()),
                                      nullptr, 0, nullptr, nullptr));
        const CommandParams filled = scope.params();
        EXPECT_FALSE(SetModuleTransfer(scope.params(), module.data(), static_cast<std::uint32_t>(module.size()),
                                       nine.data(), 9, nullptr, nullptr));
        EXPECT_EQ(std::memcmp(scope.params().bytes, filled.bytes, sizeof filled.bytes), 0);
        StoreField(scope.params(), params_layout::kModuleStepCount, std::int32_t{9});
        EXPECT_EQ(scope.Execute(161), kBadParams);
    }
    EXPECT_EQ(Requests().size(), 0u);
}

}  // namespace
}  // namespace corvale::transfer_test
