/*
 * Checks that a fault plan disturbs the device model exactly where its rules say and nowhere else.
 * A rule joins an action, such as a lost reply, a wrong status or an unplug, with filters on
 * request code, argument, phase and occurrence. Tests start the model, set the plan, send requests
 * and compare the events the host recorded with what the rule should cause. The model counts how
 * often each rule fired, by its position in the plan. Where something must be absent, the test
 * first waits until the model is idle, since otherwise a late event would look like a missing one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "corvale_test_host.h"
#include "virtual/corvale/crc16_genibus.h"
#include "virtual/corvale/device_status.h"

namespace corvale::virt::test {
namespace {

// The selector travels as the request's argument, which is what OnArgument filters compare with.
std::vector<std::uint8_t> VersionRead(std::uint8_t selector = 0x21) { return Request(kRead, 0x0006, selector); }

// Adds a way to send several reads when some may go unanswered. It remembers how many host events
// earlier reads accounted for, so that a lost reply shows up as no new event.
class VirtualCorvaleFaults : public ModelTest {
protected:
    // Sends `count` version reads one after the other; what came back for each.
    std::vector<std::optional<Reply>> Reads(int count) {
        std::vector<std::optional<Reply>> replies;
        for (int i = 0; i < count; ++i) {
            Write(*model, VersionRead());
            model->WaitUntilIdle(std::chrono::seconds(10));
            std::optional<Reply> reply;
            // NextReply is called only if something arrived since the last read. A swallowed reply
            // is thus stored as an empty optional, and the results keep the positions of their
            // requests.
            if (host.Count() > taken_) reply = NextReply(host);
            taken_ = host.Count();
            replies.push_back(reply);
        }
        return replies;
    }
    // Compared with host.Count(), so a test that calls Start() again must set it back to 0 before
    // the next Reads().
    std::size_t taken_ = 0;
};

// Reply faults change exactly the occurrence they name.
TEST_F(VirtualCorvaleFaults, ReplyFaultsFireOnTheirOccurrenceOnly) {
    struct Case {
        const char* name;
        FaultRule rule;
        std::function<bool(const std::optional<Reply>&)> faulty;
    };
    // A normal reply to this read has length 16, so a delta of 1 gives 17 and a delta of -16 gives
    // 0. The delayed reply looks normal in itself; its delay is checked through the clock after
    // the loop.
    const Case cases[] = {
        {"no reply", FaultRule::NoReply(), [](const auto& r) { return !r; }},
        {"status", FaultRule::Status(0x01), [](const auto& r) { return r && r->Status() == 0x01; }},
        {"status FE", FaultRule::Status(0xFE), [](const auto& r) { return r && r->Status() == 0xFE; }},
        {"kind", FaultRule::Kind(kWriteReply), [](const auto& r) { return r && r->Kind() == kWriteReply; }},
        {"code", FaultRule::Code(0x0007), [](const auto& r) { return r && r->Code() == 0x0007; }},
        {"longer", FaultRule::LengthDelta(1), [](const auto& r) { return r && r->Length() == 17; }},
        {"shorter", FaultRule::LengthDelta(-16), [](const auto& r) { return r && r->Length() == 0; }},
        {"delayed", FaultRule::DelayReply(5000), [](const auto& r) { return r && r->Status() == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        taken_ = 0;
        // The filters are added to a copy, so the table entry stays as written.
        FaultRule rule = c.rule;
        // Three reads are sent and the rule names the second: replies[1] must show the fault,
        // while replies[0] and replies[2] must be ordinary.
        model->SetFaultPlan(FaultPlan{}.Add(rule.OnCode(0x0006).Nth(2)));
        const auto replies = Reads(3);
        EXPECT_TRUE(c.faulty(replies[1]));
        for (int i : {0, 2}) {
            ASSERT_TRUE(replies[i]) << i;
            EXPECT_EQ(replies[i]->Status(), kStatusOk);
            EXPECT_EQ(replies[i]->Kind(), kReadReply);
            EXPECT_EQ(replies[i]->Code(), 0x0006);
            EXPECT_EQ(replies[i]->Length(), 16u);
        }
        EXPECT_EQ(model->FaultFireCount(0), 1);
        EXPECT_EQ(model->Violations(), std::vector<std::string>{});
    }
    // The model asks the test clock for its delays, so the delayed case is proved by a single
    // request for 5000 rather than by measuring time.
    const std::vector<std::uint32_t> waits = clock.WaitRequests();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 5000u), 1);
}

// A test that acts at one request waits for its rule to fire: not done before, woken when it is.
TEST_F(VirtualCorvaleFaults, AWaitForARuleEndsWhenItFires) {
    Start();
    FaultPlan plan;
    plan.Add(FaultRule::NoReply().OnCode(0x0006).Nth(2));
    model->SetFaultPlan(plan);
    const auto read = VersionRead();
    Write(*model, read);
    // One matching read is not enough for Nth(2). With a zero timeout this only looks at the state
    // and does not wait.
    EXPECT_FALSE(model->WaitForFault(0, 1, std::chrono::milliseconds(0)));
    // The second read comes from another thread, so this one can already be waiting when the rule
    // fires.
    std::thread second([this, &read] { Write(*model, read); });
    EXPECT_TRUE(model->WaitForFault(0, 1, kEventWait));
    second.join();
    // Nth(2) matches a single occurrence, so a second firing cannot come.
    EXPECT_FALSE(model->WaitForFault(0, 2, std::chrono::milliseconds(0)));
}

TEST_F(VirtualCorvaleFaults, FiltersOnCodeArgumentAndOccurrenceWindow) {
    Start();
    model->SetFaultPlan(FaultPlan{}
                            .Add(FaultRule::Status(0x05).OnCode(0x0006).OnArgument(0x20).From(2, 2))
                            .Add(FaultRule::Status(0x06).OnCode(0x0009)));
    std::vector<int> statuses;
    // Only requests that pass the filters count as occurrences. Selector 0x20 comes at positions
    // 1, 3, 4 and 6; From(2, 2) starts at the second match and fires twice, so positions 3 and 4
    // get status 5 and position 6 is normal again.
    for (std::uint8_t selector : {0x20, 0x21, 0x20, 0x20, 0x21, 0x20}) {
        const auto reply = Ask(VersionRead(selector));
        ASSERT_TRUE(reply);
        statuses.push_back(reply->Status());
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 5, 5, 0, 0}));
    EXPECT_EQ(model->FaultFireCount(0), 2);
    EXPECT_EQ(model->FaultFireCount(1), 0);
    // "Always" fires every time.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(Request(kRead, 0x0009, 0))->Status(), 6);
    EXPECT_EQ(model->FaultFireCount(1), 3);
}

TEST_F(VirtualCorvaleFaults, ReportsAreInsertedBetweenTheReportsOfAResponse) {
    Start();
    // Three unrelated reports, of types 0x90, 0x86 and 0xA0, to be placed after the first report
    // of the response.
    std::vector<Report> extra = {NotificationReport(2, 9), IgnoredReport(0x86)};
    const std::vector<Report> text = TextReports(3, "hello");
    extra.insert(extra.end(), text.begin(), text.end());
    model->SetFaultPlan(FaultPlan{}.Add(FaultRule::InsertReports(extra, 1).OnCode(0x0402)));
    Write(*model, Request(kRead, 0x0402, 0));  // 67 bytes: 0x83 and 0x85
    ASSERT_TRUE(model->WaitUntilIdle(std::chrono::seconds(10)));
    std::vector<int> types;
    for (const HostEvent& event : host.Events()) types.push_back(event.report[0]);
    EXPECT_EQ(types, (std::vector<int>{0x83, 0x90, 0x86, 0xA0, 0x85}));
    // The reply must still be put together from 0x83 and 0x85, with the reports in between left
    // out of it.
    const auto reply = NextReply(host);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Length(), 59u);
}

TEST_F(VirtualCorvaleFaults, UnplugsDuringTheDataBlockItNames) {
    StartInUpdateMode();
    // The first argument is the number of response reports sent before the device leaves, here
    // none, and the second is the delay before it returns. The start request is not in the Data
    // phase, so the third occurrence is the block at offset 128.
    model->SetFaultPlan(FaultPlan{}.Add(FaultRule::Unplug(0, 2500).InPhase(RequestPhase::Data).Nth(3)));
    std::vector<std::uint8_t> block(64, 0x33);
    const std::vector<std::uint8_t> start = {3, 0x00, 0x10, 0, 0, 0, 0};
    ASSERT_TRUE(Ask(Request(kWrite, 0x0900, 0, start)));
    auto data = [&](std::uint32_t offset) { return DataRequest(0x0901, offset, block); };
    ASSERT_TRUE(Ask(data(0)));
    ASSERT_TRUE(Ask(data(64)));
    // Sent with Write rather than Ask because no reply will come: the next host event is the
    // detach.
    Write(*model, data(128));
    const auto gone = host.Next();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->type, HostEvent::Type::Detach);
    const auto back = host.Next();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, HostEvent::Type::Attach);
    EXPECT_EQ(back->productId, kDeviceUpdateProductId);
    // The device restarted: the transfer it had is gone.
    EXPECT_EQ(Ask(data(192))->Payload()[0], kBlockNoTransfer);
    EXPECT_EQ(model->FaultFireCount(0), 1);
}

TEST_F(VirtualCorvaleFaults, UnplugsInTheMiddleOfAResponse) {
    Start();
    // Without a second argument the device does not come back. Five reports go out first, so
    // events 0 to 4 are reports and event 5 is the detach; the fifth is still a middle report,
    // which means the response was cut before its end.
    model->SetFaultPlan(FaultPlan{}.Add(FaultRule::Unplug(5).OnCode(0x0204)));
    Write(*model, Request(kRead, 0x0204, 0));
    ASSERT_TRUE(model->WaitUntilIdle(std::chrono::seconds(10)));
    const std::vector<HostEvent> events = host.Events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4].report[0], kResponseMiddle);
    EXPECT_EQ(events[5].type, HostEvent::Type::Detach);
    EXPECT_FALSE(model->Attached());
}

TEST_F(VirtualCorvaleFaults, ModeSwitchFaults) {
    struct Case {
        const char* name;
        FaultRule rule;
        bool leaves;
        // Empty for two different reasons: the device left for good, or it never left. The field
        // above tells them apart.
        std::optional<std::uint32_t> returnsAfter;
    };
    const Case cases[] = {
        {"no return", FaultRule::NoReturn(), true, std::nullopt},
        {"late return", FaultRule::LateReturn(20000), true, 20000},
        {"stays", FaultRule::StayInMode(), false, std::nullopt},
        {"refused", FaultRule::Status(0x01), false, std::nullopt},
        {"lost reply", FaultRule::NoReply(), true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is shared by all cases, so its record is cleared to make the counts below
        // belong to this case alone.
        clock.ResetCounts();
        Start();
        FaultRule rule = c.rule;
        model->SetFaultPlan(FaultPlan{}.Add(rule.OnCode(0x0001).OnArgument(0)));
        Write(*model, Request(kWrite, 0x0001, 0));
        ASSERT_TRUE(model->WaitUntilIdle(std::chrono::seconds(10)));
        // The order matters: the reply comes before the detach, and the attach last. A lost reply
        // removes only the first event, because the switch itself still takes place.
        std::vector<HostEvent::Type> expected;
        if (c.rule.action != FaultAction::NoReply) expected.push_back(HostEvent::Type::Report);
        if (c.leaves) expected.push_back(HostEvent::Type::Detach);
        if (c.returnsAfter) expected.push_back(HostEvent::Type::Attach);
        std::vector<HostEvent::Type> seen;
        while (auto event = host.Poll()) seen.push_back(event->type);
        EXPECT_EQ(seen, expected);
        const std::vector<std::uint32_t> waits = clock.WaitRequests();
        // The configured re-enumeration delay (1000) is used only when no fault replaces it.
        EXPECT_EQ(std::count(waits.begin(), waits.end(), 1000u), c.returnsAfter == 1000u ? 1 : 0);
        if (c.returnsAfter) {
            EXPECT_EQ(std::count(waits.begin(), waits.end(), *c.returnsAfter), 1);
        }
        // The mode changes only with the return. A device that left and stayed away therefore
        // still reports Normal.
        EXPECT_EQ(model->Mode(), c.returnsAfter ? DeviceMode::Update : DeviceMode::Normal);
    }
}

TEST_F(VirtualCorvaleFaults, TransferPhaseFaults) {
    StartInUpdateMode();
    // Each rule counts occurrences within its own phase, so the data blocks do not use up the
    // occurrences of the apply rules.
    model->SetFaultPlan(FaultPlan{}
                            .Add(FaultRule::BlockStatus(7).InPhase(RequestPhase::Data).Nth(2))
                            .Add(FaultRule::CompletionResult(2).InPhase(RequestPhase::Apply).Nth(1))
                            .Add(FaultRule::NoCompletion().InPhase(RequestPhase::Apply).Nth(2)));
    std::vector<std::uint8_t> payload(100, 0x21);
    const std::uint16_t crc = DeviceCrc16(payload.data(), payload.size());
    const std::uint8_t lo = crc & 0xFF;
    const std::uint8_t hi = crc >> 8;
    // The size of 100 and the CRC are both sent low byte first.
    ASSERT_TRUE(Ask(Request(kWrite, 0x0D08, 0, {100, 0, 0, 0, lo, hi})));
    const std::vector<std::uint8_t> data = DataRequest(0x0D09, 0, payload);
    // The same block is sent three times. Only the second answer carries the injected status 7,
    // and sending offset 0 again is accepted.
    EXPECT_EQ(Ask(data)->Payload()[0], kBlockGood);
    EXPECT_EQ(Ask(data)->Payload()[0], 7);  // the retry of the same block
    EXPECT_EQ(Ask(data)->Payload()[0], kBlockGood);

    std::vector<int> completions;
    // Step 1 completes with the injected result 2, step 2 is acknowledged but never completes, and
    // step 3 completes normally: three steps, two completions.
    for (std::uint8_t step : {1, 2, 3}) {
        ASSERT_TRUE(Ask(Request(kWrite, 0x0D0B, step)));
        // Completions arrive after the reply, so the events are collected only when the model is
        // idle; otherwise the missing one could not be told from a late one.
        ASSERT_TRUE(model->WaitUntilIdle(std::chrono::seconds(10)));
        while (auto event = host.Poll()) completions.push_back(event->report[2]);
    }
    EXPECT_EQ(completions, (std::vector<int>{2, kApplyDone}));
}

// The host's writer thread delivers reports while tests read observers and the worker
// thread sends delayed replies.
TEST_F(VirtualCorvaleFaults, ObserversAreSafeWhileTheDeviceWorks) {
    Start();
    // From(1, -1) starts at the first match and has no end, so all 200 replies are delayed.
    model->SetFaultPlan(FaultPlan{}.Add(FaultRule::DelayReply(100).OnCode(0x0006).From(1, -1)));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            (void)model->RequestCount(0x0006);
            (void)model->Violations();
            (void)model->InstalledVersion(0x21);
            (void)model->Attached();
        }
    });
    constexpr int kReads = 200;
    // The requests are sent without waiting for their replies, so sending, delayed replies and the
    // observers overlap.
    for (int i = 0; i < kReads; ++i) Write(*model, VersionRead());
    ASSERT_TRUE(host.WaitForEvents(kReads));
    // The reader is stopped only after all the replies have arrived, which keeps the observers
    // running through the whole exchange.
    done.store(true);
    reader.join();
    EXPECT_EQ(model->RequestCount(0x0006), kReads);
    EXPECT_EQ(model->FaultFireCount(0), kReads);
}

}  // namespace
}  // namespace corvale::virt::test
