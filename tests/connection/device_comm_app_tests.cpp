/*
 * Exercises the connection object end to end against a virtual device: opening by mode, running
 * commands by number, closing, losing the device, relaying notifications and sharing between
 * threads. A command's argument goes into the parameter block, Execute runs it over the link, and
 * the reply text is read back from the same block at position 4. Notices travel the other way,
 * from the link's receive thread to the recording window, so tests wait for them before comparing.
 * Handle counts on the virtual devices show whether the link was really opened or released.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "base/result_codes.h"
#include "tests/connection/device_comm_app_fixture.h"
#include "connection/notification_relay.h"

namespace corvale {
namespace {

using test_support::ConnectionTest;
using test_support::PostedMessage;


struct OpenCase {
    std::vector<std::uint16_t> present;
    int mode;
    int openedIndex;  // which present device is opened; -1 none
};

TEST_F(ConnectionTest, OpenPicksTheProductIdByMode) {
    // The third row adds the alternative id first and still expects index 1, so the choice follows
    // a preference between ids and not the order on the bus. Modes 1 and 2 do not fall back to
    // each other's ids, and modes 0 and 3 open nothing even when a known id is present.
    const OpenCase cases[] = {
        {{kProductIdNormalAlt}, 1, 0},
        {{kProductIdNormal}, 1, 0},
        {{kProductIdNormalAlt, kProductIdNormal}, 1, 1},
        {{kProductIdUpdate}, 2, 0},
        {{kProductIdNormal}, 2, -1},
        {{kProductIdUpdate}, 1, -1},
        {{kProductIdNormal, kProductIdUpdate}, 3, -1},
        {{kProductIdNormal}, 0, -1},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", case " << (&c - cases));
        // A fresh bus for each case keeps devices of earlier rows from matching. It is declared
        // before the connection, so it is destroyed after it.
        virt::VirtualHidBus caseBus;
        std::vector<virt::VirtualDevice*> present;
        for (std::uint16_t pid : c.present) {
            virt::VirtualDeviceConfig config;
            config.productId = pid;
            present.push_back(&caseBus.AddDevice(config, nullptr));
        }
        CDeviceCommApp connection(&caseBus);
        EXPECT_EQ(connection.Open(c.mode), c.openedIndex >= 0);
        EXPECT_EQ(connection.isOpen.load(), c.openedIndex >= 0 ? 1 : 0);
        EXPECT_EQ(connection.link != nullptr, c.openedIndex >= 0);
        for (std::size_t i = 0; i < present.size(); ++i) {
            // With openedIndex -1 no index matches, so every device must show 0 handles. In the
            // third row device 0 must show 0 and device 1 must show 1, which also catches a handle
            // left open on a device that was passed over.
            EXPECT_EQ(present[i]->OpenHandleCount(), static_cast<int>(i) == c.openedIndex ? 1 : 0) << "device " << i;
        }
        // Close returns kOk even in the rows where Open failed.
        EXPECT_EQ(connection.Close(), kOk);
        for (virt::VirtualDevice* device : present) EXPECT_EQ(device->OpenHandleCount(), 0);
    }
}

TEST_F(ConnectionTest, SecondOpenIsRefusedAndTheFirstLinkKeepsWorking) {
    virt::VirtualCorvaleConfig config;
    config.versions[0] = "1.2.3";
    OpenCorvale(config);
    // The address is kept for comparison: the refused Open must neither replace the link nor leave
    // a second handle on the device.
    ReportLink* first = app.link.get();
    EXPECT_FALSE(app.Open(1));
    EXPECT_EQ(app.link.get(), first);
    EXPECT_EQ(devices[0]->OpenHandleCount(), 1);

    CommandScope scope(app);
    scope.params().argument() = 0;
    ASSERT_EQ(scope.Execute(Command::kReadVersion), kOk);
    EXPECT_STREQ(reinterpret_cast<const char*>(scope.params().bytes + 4), "1.2.3");
}

TEST_F(ConnectionTest, ExecuteRefusesUnknownNumbersAndClosedConnections) {
    OpenCorvale();
    // The fill pattern makes any write to the block by a refused command visible.
    std::memset(app.params.bytes, 0xA5, sizeof app.params.bytes);
    for (int number : {200, 167, -1}) EXPECT_EQ(app.Execute(number), kUnknownCommand) << number;
    for (std::uint8_t byte : app.params.bytes) ASSERT_EQ(byte, 0xA5);

    EXPECT_EQ(app.Close(), kOk);
    EXPECT_EQ(app.isOpen.load(), 0);
    EXPECT_EQ(app.link, nullptr);
    EXPECT_EQ(devices[0]->OpenHandleCount(), 0);
    EXPECT_EQ(app.Close(), kOk);
    // Number 200 gave kUnknownCommand while open but gives kNoLink here, so a missing link takes
    // precedence over an unknown number.
    for (int number : {static_cast<int>(Command::kReadVersion), 1, 200}) EXPECT_EQ(app.Execute(number), kNoLink) << number;
    for (std::uint8_t byte : app.params.bytes) ASSERT_EQ(byte, 0xA5);
}

TEST_F(ConnectionTest, StatusIsCopiedAfterEveryCommandRunOnTheLink) {
    virt::VirtualCorvale& corvale = OpenCorvale();
    virt::FaultPlan plan;
    // Nth(1) limits the bad status to the first matching request, so the later read of the same
    // command succeeds and brings the status back to 0.
    plan.Add(virt::FaultRule::Status(0x01).OnCode(0x0006).Nth(1));
    corvale.SetFaultPlan(plan);

    EXPECT_EQ(app.Execute(Command::kReadVersion), kBadStatus);
    EXPECT_EQ(app.lastStatus, 0x01u);
    // Without this marker the field would already hold 0x01, and the next check could not tell a
    // fresh copy from an old value.
    app.lastStatus = 0x77;
    // An unknown number still copies the link's values: those of the last response.
    EXPECT_EQ(app.Execute(200), kUnknownCommand);
    EXPECT_EQ(app.lastStatus, 0x01u);
    EXPECT_EQ(app.Execute(Command::kReadVersion), kOk);
    EXPECT_EQ(app.lastStatus, 0x00u);
}

TEST_F(ConnectionTest, UnplugPostsLinkLostAndCommandsFailUntilClose) {
    virt::VirtualCorvale& corvale = OpenCorvale();
    corvale.Unplug();
    ASSERT_TRUE(window.WaitForAny(1));
    EXPECT_EQ(window.All(), (std::vector<PostedMessage>{{WM_DEVICE_NOTIFY, 255, 0}}));
    EXPECT_EQ(app.isOpen.load(), 1);
    // Which of the two results comes back depends on how far the link has stopped, so both are
    // accepted. The second round shows that the failure persists.
    for (int i = 0; i < 2; ++i) {
        const int result = app.Execute(Command::kReadVersion);
        EXPECT_TRUE(result == kTimeout || result == kLinkStopped) << result;
    }
    EXPECT_EQ(app.Close(), kOk);
    EXPECT_EQ(app.Execute(Command::kReadVersion), kNoLink);
    EXPECT_EQ(window.All().size(), 1u);
}

TEST_F(ConnectionTest, DeviceNotificationsReachTheMainWindow) {
    virt::VirtualCorvale& corvale = OpenCorvale();
    corvale.SendNotification(3, 0x1234);
    // Placed between two forwarded kinds, this one would take second place in the recorded list if
    // it were posted, and the comparison below would fail.
    corvale.SendNotification(6, 9);  // a kind the link does not hand on
    corvale.SendNotification(1, 7);
    ASSERT_TRUE(window.WaitForAny(2));
    EXPECT_EQ(window.All(), (std::vector<PostedMessage>{{WM_DEVICE_NOTIFY, 3, 0x1234}, {WM_DEVICE_NOTIFY, 1, 7}}));
}

TEST_F(ConnectionTest, UnplugDuringATransferPostsNothing) {
    virt::VirtualCorvale& corvale = OpenCorvale();
    // The flag is raised by hand, with no transfer running, since it alone decides whether the
    // loss is posted.
    app.link->transferActive.store(1);
    corvale.Unplug();
    // The receive thread signals the response event as it ends, after any notice it posts.
    ASSERT_TRUE(app.link->responseEvent.WaitFor(test_support::kEventDeadline));
    EXPECT_EQ(app.link->stopRequested.load(), 1);
    // The loss still ends the link; only the notification is held back.
    const int result = app.Execute(Command::kReadVersion);
    EXPECT_TRUE(result == kTimeout || result == kLinkStopped) << result;
    // Once the receive thread has been joined, nothing it could have posted is still to come.
    app.link->Teardown();
    EXPECT_TRUE(window.All().empty());
}

TEST_F(ConnectionTest, DestructionClosesTheLink) {
    AddCorvale();
    {
        // Built without a bus argument, the connection uses the backend installed by the fixture.
        // Close is not called, so the handle count can only return to 0 through the destructor.
        CDeviceCommApp connection;
        ASSERT_TRUE(connection.Open(1));
        connection.isReady.store(1);
        EXPECT_EQ(devices[0]->OpenHandleCount(), 1);
    }
    EXPECT_EQ(devices[0]->OpenHandleCount(), 0);
    EXPECT_TRUE(window.All().empty());
}

TEST_F(ConnectionTest, CallersOnTwoThreadsEachGetTheirOwnResults) {
    virt::VirtualCorvaleConfig config;
    config.versions[0] = "zero";
    config.versions[0x21] = "twenty-one";
    OpenCorvale(config);

    auto caller = [this](std::uint8_t selector, const char* expected, int& mismatches) {
        for (int i = 0; i < 150; ++i) {
            // Both threads share one parameter block, so the scope must last from writing the
            // argument until the reply has been compared. If it ended sooner, the thread asking
            // for 0 could find "twenty-one" where it expects "zero".
            CommandScope scope(app);
            scope.params().argument() = selector;
            std::this_thread::yield();  // invites the other thread in between, were it let in
            if (scope.Execute(Command::kReadVersion) != kOk ||
                std::strcmp(reinterpret_cast<const char*>(scope.params().bytes + 4), expected) != 0) {
                ++mismatches;
            }
        }
    };
    int mismatchesA = 0;
    int mismatchesB = 0;
    // std::thread copies its arguments, so std::ref is needed for the counts to reach these
    // variables. Each thread has its own counter, read only after the joins, so no lock is needed.
    std::thread a(caller, std::uint8_t{0}, "zero", std::ref(mismatchesA));
    std::thread b(caller, std::uint8_t{0x21}, "twenty-one", std::ref(mismatchesB));
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
}

}  // namespace
}  // namespace corvale
