/*
 * Checks how the virtual device leaves and rejoins the bus: on a mode switch, on unplugging and
 * when it starts detached. The fixture tests start a model bound to a capturing host, write
 * requests as output reports and read the host's events in order of arrival, so sequence is
 * checked as well as content. Events left unread count against a later check for silence. The last
 * test drives the task timer directly, without a model.
 */
#include <gtest/gtest.h>

#include "corvale_test_host.h"
#include "virtual/corvale/device_status.h"
#include "virtual/corvale/task_timer.h"

namespace corvale::virt::test {
namespace {

using VirtualCorvaleModes = ModelTest;

// Reply first, then the leave, then the return under the other product ID.
void ExpectRestart(CaptureHost& host, std::uint16_t productId) {
    // NextReply gives up on a detach, so a model that left before replying fails here. The two
    // Next calls take the very next events, so a stray report between reply, leave and return
    // fails too.
    const auto reply = NextReply(host);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Kind(), kWriteReply);
    EXPECT_EQ(reply->Code(), 0x0001);
    EXPECT_EQ(reply->Length(), 0u);
    const auto leave = host.Next();
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->type, HostEvent::Type::Detach);
    const auto back = host.Next();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, HostEvent::Type::Attach);
    EXPECT_EQ(back->productId, productId);
}

TEST_F(VirtualCorvaleModes, SwitchesToUpdateModeAndBackAfterTheReEnumerationDelay) {
    VirtualCorvaleConfig config;
    config.reEnumerationDelayMs = 1500;
    config.leaveDelayMs = 30;
    config.normalProductId = kDeviceNormalAltProductId;
    Start(config);
    EXPECT_EQ(model->ProductId(), kDeviceNormalAltProductId);

    Write(*model, Request(kWrite, 0x0001, 0));
    ExpectRestart(host, kDeviceUpdateProductId);
    EXPECT_EQ(model->Mode(), DeviceMode::Update);
    EXPECT_TRUE(model->Attached());
    // The clock's record of requested waits shows that both delays were used. Other waits may be
    // in the list, so the values are searched for, not compared by position.
    const std::vector<std::uint32_t> waits = clock.WaitRequests();
    EXPECT_NE(std::find(waits.begin(), waits.end(), 30u), waits.end());
    EXPECT_NE(std::find(waits.begin(), waits.end(), 1500u), waits.end());
    // The device answers in its new mode.
    ASSERT_TRUE(Ask(Request(kRead, 0x0006, 0x21)));

    Write(*model, Request(kWrite, 0x0001, 1));
    ExpectRestart(host, kDeviceNormalAltProductId);
    EXPECT_EQ(model->Mode(), DeviceMode::Normal);
    EXPECT_EQ(model->ModeSwitchCount(0), 1);
    EXPECT_EQ(model->ModeSwitchCount(1), 1);
    EXPECT_EQ(model->Violations(), std::vector<std::string>{});
}

TEST_F(VirtualCorvaleModes, ASwitchToTheModeItIsInOnlyReplies) {
    struct Case {
        DeviceMode start;
        std::uint8_t argument;
    };
    // Arguments 0 and 1 select update and normal mode, so the first two cases ask for the mode
    // already running; 2 selects neither.
    for (const Case c : {Case{DeviceMode::Normal, 1}, Case{DeviceMode::Update, 0}, Case{DeviceMode::Normal, 2}}) {
        VirtualCorvaleConfig config;
        config.startMode = c.start;
        Start(config);
        const auto reply = Ask(Request(kWrite, 0x0001, c.argument));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status(), kStatusOk);
        EXPECT_TRUE(Silent());
        EXPECT_EQ(model->Mode(), c.start);
        EXPECT_TRUE(model->Attached());
    }
}

TEST_F(VirtualCorvaleModes, ReadTwinOfTheModeSwitchReturnsTheLastArgument) {
    Start();
    // Argument 2 causes no restart, so the device is still on the bus for the read. The read
    // itself sends 0, so the 2 in the reply comes from the write.
    ASSERT_TRUE(Ask(Request(kWrite, 0x0001, 2)));
    const auto reply = Ask(Request(kRead, 0x0001, 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Argument(), 2);
}

TEST_F(VirtualCorvaleModes, ReportsOfAHalfSentRequestAreForgottenAcrossARestart) {
    StartInUpdateMode();
    // 181 payload bytes and the 8-byte header make 189, cut into three reports of 63. Had the
    // first survived the unplug, the last would be recorded as too early after 63 bytes, not as
    // lacking a first.
    const auto reports = RequestReports(Request(kWrite, 0x001B, 1, std::vector<std::uint8_t>(181, 4)));
    model->OnOutputReport(reports[0].data());
    model->Unplug();
    model->PlugIn();
    model->OnOutputReport(reports[2].data());  // its first report went before the unplug
    ASSERT_TRUE(host.WaitForEvents(2));
    EXPECT_EQ(host.Events()[0].type, HostEvent::Type::Detach);
    EXPECT_EQ(host.Events()[1].productId, kDeviceUpdateProductId);
    ASSERT_EQ(model->Violations().size(), 1u);
    EXPECT_NE(model->Violations()[0].find("without a first"), std::string::npos);
}

TEST_F(VirtualCorvaleModes, StartsOffTheBusWhenAsked) {
    VirtualCorvaleConfig config;
    config.startAttached = false;
    Start(config);
    // The request is dropped, not queued: it is neither counted nor answered, and the first event
    // after plugging in is the attach.
    Write(*model, Request(kRead, 0x0006, 0));
    EXPECT_TRUE(Silent());
    EXPECT_EQ(model->RequestCount(0x0006), 0);
    model->PlugIn();
    const auto plugged = host.Next();
    ASSERT_TRUE(plugged);
    EXPECT_EQ(plugged->type, HostEvent::Type::Attach);
    EXPECT_EQ(plugged->productId, kDeviceNormalProductId);
    EXPECT_TRUE(Ask(Request(kRead, 0x0006, 0)));
}

// A delayed reply and the leave scheduled behind it with the same delay keep their order.
TEST(VirtualCorvaleTimer, RunsTasksByDueTimeThenInOrderOfScheduling) {
    std::mutex mutex;
    std::vector<char> order;
    auto note = [&](char c) {
        return [&, c] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(c);
        };
    };
    // Declared after the mutex and the vector, so it is destroyed before the locals its tasks
    // refer to.
    TaskTimer timer;
    const auto later = std::chrono::milliseconds(20);
    timer.Schedule(later, note('a'));
    timer.Schedule(std::chrono::nanoseconds(0), note('b'));
    timer.Schedule(later, note('c'));
    ASSERT_TRUE(timer.WaitIdle(std::chrono::seconds(10)));
    EXPECT_EQ(order, (std::vector<char>{'b', 'a', 'c'}));

    // Stopping drops what is still pending instead of waiting for it.
    timer.Schedule(std::chrono::hours(1), note('x'));
    EXPECT_EQ(timer.Pending(), 1u);
    timer.Stop();
    EXPECT_EQ(order.size(), 3u);
}

}  // namespace
}  // namespace corvale::virt::test
