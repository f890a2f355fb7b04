/*
 * Drives single commands through the application object and compares both sides of the exchange:
 * the request recorded on the virtual bus, and the result code and parameter block the caller gets
 * back. The fixture opens the device, marks the block and empties the trace; a test then installs
 * a fault if it needs one, takes a copy of the block and executes. The copy must be taken after
 * the argument is set and before Execute(), because the comparisons cover that whole span.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_catalogue.h"
#include "base/result_codes.h"
#include "tests/commands/exchange_wire.h"
#include "tests/connection/device_comm_app_fixture.h"

// The message header and the shared handler steps, through commands 1 (mode switch) and
// 11 (version read), against the virtual Corvale.
namespace corvale {
namespace {

using test_support::Bytes;
using test_support::MessagesOf;


// Opens a device whose first version text has no spare character, so that the terminating zero
// cannot come from the text itself.
class ExchangeTest : public test_support::ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        virt::VirtualCorvaleConfig config;
        config.versions[0] = "ABCDEFGHIJKLMNOP";  // all 16 characters used
        corvale = &OpenCorvale(config);
        // The pattern makes any byte a command writes stand out. Extra is set back to 0 afterwards
        // because it goes out in the request header.
        std::memset(app.params.bytes, 0xC3, sizeof app.params.bytes);
        app.params.extra() = 0;
        // Opening the connection may leave traffic in the trace, and the tests look at the first
        // request only.
        bus.ClearTrace();
    }
    // Each call hands the device a new plan holding this one rule, so the cases of a loop do not
    // pile up.
    void Fault(virt::FaultRule rule) {
        virt::FaultPlan plan;
        plan.Add(std::move(rule));
        corvale->SetFaultPlan(plan);
    }
    CommandParams Before() const { return app.params; }
    bool BlockUnchanged(const CommandParams& before) const {
        return std::memcmp(before.bytes, app.params.bytes, sizeof before.bytes) == 0;
    }

    virt::VirtualCorvale* corvale = nullptr;
};

struct RequestCase {
    Command command;
    std::uint8_t argument;
    std::uint8_t extra;
    Bytes request;
};

TEST_F(ExchangeTest, HeaderCarriesKindCodeArgumentAndExtra) {
    // The device keeps its mode, so that every case runs on the same link.
    Fault(virt::FaultRule::StayInMode().OnCode(0x0001));
    // Bytes 1 and 2 are the code, low byte first. Version read with argument 0x22 and extra 0xF0
    // therefore gives 02, 06 00, 22, F0 and three zeros.
    const RequestCase cases[] = {
        {Command::kSwitchMode, 0, 5, {0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}},
        {Command::kSwitchMode, 1, 0, {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {Command::kReadVersion, 0x21, 0, {0x02, 0x06, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00}},
        {Command::kReadVersion, 0x22, 0xF0, {0x02, 0x06, 0x00, 0x22, 0xF0, 0x00, 0x00, 0x00}},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << static_cast<int>(c.command) << " argument " << int(c.argument));
        // MessagesOf() returns the first request of the trace; without clearing, each later case
        // would be compared with the request of the first.
        bus.ClearTrace();
        app.params.argument() = c.argument;
        app.params.extra() = c.extra;
        ASSERT_EQ(app.Execute(c.command), kOk);
        const test_support::WireMessages wire = MessagesOf(bus.Trace());
        EXPECT_EQ(wire.request, c.request);
        // The count includes output reports of any type, so one means that nothing else was
        // written beside the header.
        EXPECT_EQ(wire.requestReports, 1);
    }
    EXPECT_TRUE(corvale->Violations().empty());
}

TEST_F(ExchangeTest, VersionTextFillsPositions4To19AndAZeroAt20) {
    app.params.argument() = 0;
    const CommandParams before = Before();
    ASSERT_EQ(app.Execute(Command::kReadVersion), kOk);
    // Expected is the old block with only positions 4 to 20 replaced, so the comparison also
    // catches a write before or behind the text.
    CommandParams expected = before;
    std::memcpy(expected.bytes + 4, "ABCDEFGHIJKLMNOP", 16);
    expected.bytes[20] = 0;
    EXPECT_EQ(Bytes(app.params.bytes, app.params.bytes + 188), Bytes(expected.bytes, expected.bytes + 188));
}

struct ReplyFaultCase {
    const char* name;
    virt::FaultRule rule;
    int result;
};

// The kind, code and length faults give kBadReply and a refused status gives kBadStatus; in
// neither case may part of the version text reach the block.
TEST_F(ExchangeTest, WrongRepliesFailAndLeaveTheBlockAlone) {
    const ReplyFaultCase cases[] = {
        {"length one more", virt::FaultRule::LengthDelta(1), kBadReply},
        {"length one less", virt::FaultRule::LengthDelta(-1), kBadReply},
        {"WriteReply to a Read", virt::FaultRule::Kind(1), kBadReply},
        {"another code", virt::FaultRule::Code(0x0007), kBadReply},
        {"status 0x01", virt::FaultRule::Status(0x01), kBadStatus},
        {"status 0x80", virt::FaultRule::Status(0x80), kBadStatus},
    };
    for (const ReplyFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fault(c.rule);
        app.params.argument() = 0;
        const CommandParams before = Before();
        EXPECT_EQ(app.Execute(Command::kReadVersion), c.result);
        EXPECT_TRUE(BlockUnchanged(before));
    }
}

TEST_F(ExchangeTest, StatusFEIsAcceptedLike00) {
    Fault(virt::FaultRule::Status(0xFE));
    app.params.argument() = 0;
    ASSERT_EQ(app.Execute(Command::kReadVersion), kOk);
    // The status is kept as it was received, not turned into 0, although the command counts as
    // successful.
    EXPECT_EQ(app.lastStatus, 0xFEu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(app.params.bytes + 4)), "ABCDEFGHIJKLMNOP");
}

TEST_F(ExchangeTest, UnansweredCommandsEndAfterTheirFiveSeconds) {
    Fault(virt::FaultRule::NoReply());
    for (Command command : {Command::kSwitchMode, Command::kReadVersion}) {
        SCOPED_TRACE(static_cast<int>(command));
        clock.ResetCounts();
        app.params.argument() = 1;
        const CommandParams before = Before();
        EXPECT_EQ(app.Execute(command), kTimeout);
        const std::vector<std::uint32_t> waits = clock.WaitRequests();
        // Exactly one wait of 5,000 ms shows that the command is not tried a second time.
        EXPECT_EQ(std::count(waits.begin(), waits.end(), 5000u), 1);
        EXPECT_TRUE(BlockUnchanged(before));
    }
}

TEST_F(ExchangeTest, CompletionNotificationDuringAWaitIsNotAReply) {
    Fault(virt::FaultRule::NoReply());
    app.params.argument() = 0;
    const CommandParams before = Before();
    // The notification is sent only after the request has gone out, so it meets a host that is
    // already in the exchange. The result is kBadReply and not kTimeout: the notification ends the
    // exchange.
    std::thread device([&] {
        devices[0]->WaitForOutputReports(1, test_support::kEventDeadline);
        corvale->SendNotification(4, 0);
    });
    EXPECT_EQ(app.Execute(Command::kReadVersion), kBadReply);
    // The thread uses locals of this test and must be joined before they go out of scope.
    device.join();
    EXPECT_TRUE(BlockUnchanged(before));
}

TEST_F(ExchangeTest, HandlersWithoutABlockSendNothing) {
    for (const CommandRow& row : CommandTable()) {
        const int number = static_cast<int>(row.command);
        const int expected = number == 130 ? kUnknownCommand : kBadParams;
        // Calling the row's handler directly allows a null block to be passed. Command 130 answers
        // kUnknownCommand even then, so it is the one exception.
        EXPECT_EQ(row.handler(*app.link, nullptr, row.descriptor), expected) << "command " << number;
    }
    EXPECT_TRUE(bus.Trace().empty());
}

}  // namespace
}  // namespace corvale
