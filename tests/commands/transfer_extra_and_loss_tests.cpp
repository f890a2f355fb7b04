#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/result_codes.h"
#include "tests/commands/transfer_fixture.h"

// Bytes of the block the transfers must not send, and a module transfer that loses its
// link while it applies a step.
namespace corvale::transfer_test {
namespace {

using virt::FaultPlan;
using virt::FaultRule;
using virt::RequestPhase;

TEST_F(TransferTest, TransferRequestsSendExtraZeroWhateverTheBlockHolds) {
    StartDevice();
    std::vector<std::uint8_t> image = MakeImage(kImageFwup, 5000);
    const std::vector<std::uint8_t> module = maker::MakeModuleImage(0x01020304, 5000, 7);
    const std::uint8_t step = 3;
    {
        CommandScope scope(app);
        SetImageTransfer(scope.params(), image.data(), static_cast<std::uint32_t>(image.size()), nullptr, nullptr);
        scope.params().extra() = 0x5A;
        ASSERT_EQ(scope.Execute(138), kOk);
        ASSERT_TRUE(SetModuleTransfer(scope.params(), module.data(), static_cast<std::uint32_t>(module.size()), &step,
                                      1, nullptr, nullptr));
        scope.params().extra() = 0x5A;
        ASSERT_EQ(scope.Execute(161), kOk);
    }
    const std::vector<SentRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 8u);  // start, two blocks and end; start, two blocks and one apply
    for (const SentRequest& request : requests) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << request.Code());
        EXPECT_EQ(request.bytes[4], 0);
        EXPECT_EQ(request.bytes[5], 0);
    }
    EXPECT_EQ(Violations(), std::vector<std::string>{});
}

class ModuleLinkLoss : public TransferTest {
protected:
    std::vector<std::uint8_t> module = maker::MakeModuleImage(0x01020304, 5000, 7);
};

TEST_F(ModuleLinkLoss, DeviceLeavingAtAnApplyRequestEndsWithoutASecondAttempt) {
    StartDevice();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::Unplug().InPhase(RequestPhase::Apply)));
    EXPECT_EQ(SendModule(module, {3, 7}), kLinkStopped);
    EXPECT_EQ(corvale->RequestCount(kApplyCode), 1);
    EXPECT_EQ(app.link->transferActive.load(), 0);
    EXPECT_EQ(progress.back(), 98);
}

TEST_F(ModuleLinkLoss, DeviceLeavingDuringTheCompletionWaitEndsItAtOnce) {
    StartDevice();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::NoCompletion().InPhase(RequestPhase::Apply)));
    // The second wait of 81080 ms is the wait for the completion: the device leaves as it begins.
    hostClock.SetWaitHook([&](std::uint32_t ms, std::size_t count) {
        if (ms == kApplyWait && count == 2) corvale->Unplug();
    });
    EXPECT_EQ(SendModule(module, {3, 7}), kLinkStopped);
    EXPECT_EQ(corvale->RequestCount(kApplyCode), 1);
    EXPECT_EQ(app.link->transferActive.load(), 0);
}

}  // namespace
}  // namespace corvale::transfer_test
