/*
 * Runs catalogue commands through the fixture's Run() and checks what can be seen from outside:
 * how long the host asks to wait when no reply comes, and which bytes it writes when the parameter
 * block holds a pointer. The first test silences the device and reads the waits from a clock of
 * its own; the second lets the device answer and compares the recorded request. The cases of a
 * test share one parameter block, so it is set again before each Run().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/result_codes.h"
#include "commands/command_catalogue.h"
#include "commands/command_fields.h"
#include "tests/commands/catalogue_fixture.h"

// The commands whose time-out is not the usual 5,000 ms, and the header bytes of the
// commands that carry a pointer, against the values of the device's documentation.
namespace corvale {
namespace {

using test_support::Bytes;
using test_support::CatalogueTest;
using test_support::WireMessages;

struct LongWait {
    int command;
    std::uint32_t ms;
};

TEST_F(CatalogueTest, CommandsWithTheirOwnTimeOutWaitThatLongForAnAbsentReply) {
    const LongWait cases[] = {
        {9, 60000},   {114, 60000}, {119, 60000}, {120, 120000}, {124, 120000},
        {121, 30000}, {125, 30000}, {154, 20000}, {155, 20000},  {166, 60000},
    };
    // Protocol waits pass at 1 us per virtual ms, so that two minutes take a tenth of a second.
    test_support::ScaledClock fast{0, 100, 1};
    test_support::ScopedClock scoped{fast};
    Faults({virt::FaultRule::NoReply().Always()});
    Bytes block(8, 0x33);
    Bytes raw = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (const LongWait& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command);
        app.params.argument() = 1;
        SetBlockTransfer(app.params, 0x10, 8, block.data());
        if (c.command == 166) SetRawExchange(app.params, raw.data(), static_cast<std::uint32_t>(raw.size()));
        // Drops the waits of the earlier cases, so that the list read below belongs to this
        // command alone.
        fast.ResetCounts();
        ASSERT_EQ(Run(static_cast<Command>(c.command)), kTimeout);
        // A command that fell back to the usual 5,000 ms is still kept by this limit and fails the
        // comparison.
        std::vector<std::uint32_t> protocolWaits;
        for (std::uint32_t ms : fast.WaitRequests())
            if (ms >= 5000) protocolWaits.push_back(ms);
        // The whole list is compared, so a second attempt fails too: command 9 must give exactly
        // {60000}.
        EXPECT_EQ(protocolWaits, std::vector<std::uint32_t>{c.ms});
    }
}

void IgnoreText(int, const char*, int) {}

struct PointerCommand {
    int command;
    Bytes header;  // kind, code, argument (0x03 where sent), extra 0x5A, 0, length
    Bytes payload;
};

TEST_F(CatalogueTest, PointerCommandsSendTheirArgumentAndExtraBytes) {
    Faults({virt::FaultRule::StayInMode().OnCode(0x0001)});
    // A, L and three data bytes of the block transfers.
    const Bytes blockPayload = {0x44, 0x33, 0x22, 0x11, 0x03, 0x00};
    // In command 120 the value 0x11223344 and the count 3 go low byte first, then D1 D2 D3 follow,
    // so the length is 6 + 3 = 9. Commands 121 and 125 send no data bytes, hence 6.
    const PointerCommand cases[] = {
        {106, {2, 0x04, 0x02, 0x03, 0x5A, 0, 0, 0}, {}},
        {107, {2, 0x05, 0x02, 0x03, 0x5A, 0, 0, 0}, {}},
        {117, {2, 0x02, 0x04, 0x00, 0x5A, 0, 0, 0}, {}},
        {120, {0, 0x00, 0x08, 0x03, 0x5A, 0, 9, 0}, {0x44, 0x33, 0x22, 0x11, 0x03, 0x00, 0xD1, 0xD2, 0xD3}},
        {121, {2, 0x00, 0x08, 0x03, 0x5A, 0, 6, 0}, blockPayload},
        {124, {0, 0x02, 0x08, 0x03, 0x5A, 0, 9, 0}, {0x44, 0x33, 0x22, 0x11, 0x03, 0x00, 0xD1, 0xD2, 0xD3}},
        {125, {2, 0x02, 0x08, 0x03, 0x5A, 0, 6, 0}, blockPayload},
        {37, {0, 0x16, 0x00, 0x01, 0x5A, 0, 0, 0}, {}},
    };
    Bytes buffer(1024);
    for (const PointerCommand& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command);
        // A field taken from the wrong position shows up as 0x77 in the request. Argument and
        // extra must be written after this fill.
        std::fill(std::begin(app.params.bytes), std::end(app.params.bytes), std::uint8_t{0x77});
        app.params.argument() = 0x03;
        app.params.extra() = 0x5A;
        // Shrinking to three bytes and growing again zeroes the rest, which clears what an earlier
        // reply left there.
        buffer = {0xD1, 0xD2, 0xD3};
        buffer.resize(1024);
        if (c.command == 106 || c.command == 107 || c.command == 117) SetReplyBuffer(app.params, buffer.data());
        if (c.command >= 120) SetBlockTransfer(app.params, 0x11223344, 3, buffer.data());
        if (c.command == 37) SetTextReceiver(app.params, true, &IgnoreText);

        WireMessages wire;
        ASSERT_EQ(Run(static_cast<Command>(c.command), &wire), kOk);
        Bytes expected = c.header;
        expected.insert(expected.end(), c.payload.begin(), c.payload.end());
        EXPECT_EQ(wire.request, expected);
    }
    EXPECT_EQ(corvale->Violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvale
