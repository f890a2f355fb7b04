/*
 * Runs catalogue commands against the virtual Corvale with replies of the wrong length, empty and
 * maximal blocks, null buffers and time-outs. A test prepares the parameter block, calls Run, then
 * compares the result code, the bytes on the wire and the caller's memory. The block keeps its
 * contents between runs, so what one command leaves there is input for the next. Run clears the
 * bus trace before it executes, so a trace examined afterwards belongs to the last command alone.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_fields.h"
#include "base/result_codes.h"
#include "tests/commands/catalogue_fixture.h"

// The catalogue's own edge cases, and the commands that carry a pointer in the block.
namespace corvale {
namespace {

using test_support::Bytes;
using test_support::CatalogueTest;
using test_support::WireMessages;


// Multiplying by 7 alone would repeat after 256 bytes, so i / 251 shifts later pages and a
// misplaced page shows up. With seed 0x31, byte 0 is 0x31 and byte 256 is 0x32.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return b;
}

TEST_F(CatalogueTest, ArgumentOfTheReplyIsStoredOnlyWhenTheLengthIsRight) {
    Faults({virt::FaultRule::StayInMode().OnCode(0x0001)});
    app.params.argument() = 7;
    ASSERT_EQ(Run(Command::kSwitchMode), kOk);
    // Cleared so that the 7 expected below can only have come from the reply.
    app.params.argument() = 0;
    ASSERT_EQ(Run(Command::kReadMode), kOk);
    EXPECT_EQ(app.params.argument(), 7);

    Faults({virt::FaultRule::LengthDelta(1).OnCode(0x0001)});
    app.params.argument() = 0x55;
    EXPECT_EQ(Run(Command::kReadMode), kBadReply);
    // The over-long reply is rejected before its argument byte is stored.
    EXPECT_EQ(app.params.argument(), 0x55);
}

TEST_F(CatalogueTest, WriteReplyWithoutItsResultByteIsRefused) {
    Faults({virt::FaultRule::LengthDelta(-1).OnCode(0x0B04)});
    std::memset(app.params.bytes, 0x99, CommandParams::kDataSize);
    EXPECT_EQ(Run(Command::kWrite0B04), kBadReply);
    // An accepted reply would have put its single payload byte at position 1.
    EXPECT_EQ(app.params.bytes[1], 0x99);
}

TEST_F(CatalogueTest, CommandWithoutExchangeSendsNothing) {
    EXPECT_EQ(Run(Command::kNoExchange), kUnknownCommand);
    const CommandRow& row = *FindCommand(static_cast<int>(Command::kNoExchange));
    // Calling the handler directly with a null second argument shows that it refuses without
    // needing what would be passed there.
    EXPECT_EQ(row.handler(*app.link, nullptr, row.descriptor), kUnknownCommand);
    EXPECT_TRUE(bus.Trace().empty());
}

TEST_F(CatalogueTest, BlockWriteAndReadOfNothing) {
    // A null buffer is accepted here because the length is zero; with a length of 10 it is refused
    // as kBadParams.
    SetBlockTransfer(app.params, 0x1000, 0, nullptr);
    WireMessages wire;
    ASSERT_EQ(Run(Command::kWriteBlock0800, &wire), kOk);
    // An eight-byte header (kind, code 0x0800 low byte first, three further bytes, payload length
    // 6) is followed by six payload bytes that begin with address 0x1000, also low byte first.
    EXPECT_EQ(wire.request, (Bytes{0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}));
    const Bytes block = Block();
    ASSERT_EQ(Run(Command::kReadBlock0800, &wire), kOk);
    EXPECT_EQ(wire.request, (Bytes{0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Block(), block);

    Faults({virt::FaultRule::LengthDelta(1).OnCode(0x0800)});
    // Even a read of nothing checks the reply's length, so one surplus byte fails it.
    EXPECT_EQ(Run(Command::kReadBlock0800), kBadReply);
}

TEST_F(CatalogueTest, BlockReadOfTheWrongLengthLeavesTheBufferAlone) {
    Faults({virt::FaultRule::LengthDelta(-1).OnCode(0x0800)});
    Bytes buffer(100, 0xEE);
    SetBlockTransfer(app.params, 0, 100, buffer.data());
    EXPECT_EQ(Run(Command::kReadBlock0800), kBadReply);
    // The length is checked before anything is copied, so the 99 bytes that did arrive do not
    // reach the buffer either.
    EXPECT_EQ(buffer, Bytes(100, 0xEE));
}

TEST_F(CatalogueTest, LargestBlockRoundTripsThroughTheDevicesMemory) {
    // The read's 30,000 ms must cover 1,041 reports on a loaded test machine.
    test_support::ScaledClock slower(0, 1000);
    test_support::ScopedClock useSlower(slower);
    constexpr std::uint16_t kLargest = 65529;  // 6 + L fills the 16-bit length field
    const Bytes written = Pattern(kLargest, 0x31);
    Bytes data = written;
    SetBlockTransfer(app.params, 0x00020000, kLargest, data.data());
    WireMessages wire;
    ASSERT_EQ(Run(Command::kWriteBlock0800, &wire), kOk);
    EXPECT_EQ(wire.request.size(), 14u + kLargest);
    // Rounds up: 65,543 message bytes at 63 per report take 1,041 reports.
    EXPECT_EQ(wire.requestReports, static_cast<int>((14 + kLargest + 62) / 63));
    EXPECT_EQ(data, written) << "the caller's data is only read";
    EXPECT_EQ(corvale->ReadBlockMemory(0x0800, 0x00020000, kLargest), written);

    // The spare last byte would reveal a read that runs one byte past the requested length.
    Bytes readBack(kLargest + 1, 0x00);
    SetBlockTransfer(app.params, 0x00020000, kLargest, readBack.data());
    ASSERT_EQ(Run(Command::kReadBlock0800), kOk);
    EXPECT_EQ(Bytes(readBack.begin(), readBack.end() - 1), written);
    EXPECT_EQ(readBack.back(), 0x00);

    // The second pair has memory of its own.
    Bytes small = Pattern(300, 0x77);
    SetBlockTransfer(app.params, 0x00020000, 300, small.data());
    ASSERT_EQ(Run(Command::kWriteBlock0802), kOk);
    Bytes smallBack(300);
    SetBlockTransfer(app.params, 0x00020000, 300, smallBack.data());
    ASSERT_EQ(Run(Command::kReadBlock0802), kOk);
    EXPECT_EQ(smallBack, small);
    // The 0802 write used the same address, so the first 300 bytes of the large block would have
    // changed if the two pairs shared memory.
    EXPECT_EQ(corvale->ReadBlockMemory(0x0800, 0x00020000, 300), Bytes(written.begin(), written.begin() + 300));
    EXPECT_EQ(corvale->Violations(), std::vector<std::string>{});
}

TEST_F(CatalogueTest, BlockTransfersTheLengthFieldCannotCarryAreRefused) {
    Bytes data(65535, 0x42);
    // 65,530 is the first length that fails, since 6 + 65,530 = 65,536 no longer fits 16 bits;
    // 65,535 is the largest value the type holds.
    for (std::uint16_t length : {std::uint16_t{65530}, std::uint16_t{65535}}) {
        for (Command command : {Command::kWriteBlock0800, Command::kReadBlock0800, Command::kWriteBlock0802, Command::kReadBlock0802}) {
            SetBlockTransfer(app.params, 0, length, data.data());
            EXPECT_EQ(Run(command), kBadParams) << static_cast<int>(command) << " with " << length;
        }
    }
    SetBlockTransfer(app.params, 0, 10, nullptr);
    EXPECT_EQ(Run(Command::kWriteBlock0800), kBadParams);
    EXPECT_EQ(Run(Command::kReadBlock0800), kBadParams);
    EXPECT_TRUE(bus.Trace().empty());
    EXPECT_EQ(data, Bytes(65535, 0x42));
}

TEST_F(CatalogueTest, ReplyBuffersReceiveThePayload) {
    for (Command command : {Command::kRead0204, Command::kRead0205}) {
        SCOPED_TRACE(static_cast<int>(command));
        Bytes buffer(1025, 0xAB);
        // The block is filled before the argument and the buffer pointer are set, because both
        // live in it and a later fill would overwrite them.
        std::memset(app.params.bytes, 0x11, sizeof app.params.bytes);
        app.params.argument() = 9;
        SetReplyBuffer(app.params, buffer.data());
        const Bytes block = Block();
        WireMessages wire;
        ASSERT_EQ(Run(command, &wire), kOk);
        ASSERT_EQ(wire.reply.size(), 8u + 1024);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 1024), Bytes(wire.reply.begin() + 8, wire.reply.end()));
        EXPECT_NE(buffer[0], buffer[1]) << "the device sends a recognisable page";
        // The buffer is one byte longer than the 1,024-byte payload, so this guard byte catches an
        // overrun.
        EXPECT_EQ(buffer[1024], 0xAB);
        EXPECT_EQ(Block(), block);
    }

    SetReplyBuffer(app.params, nullptr);
    // Execute is called directly below, without Run, so the trace has to be cleared by hand.
    bus.ClearTrace();
    EXPECT_EQ(app.Execute(Command::kRead0204), kBadParams);
    EXPECT_TRUE(bus.Trace().empty());
}

TEST_F(CatalogueTest, SerialRecordFillsTheBlockAndTheBuffer) {
    Bytes buffer(59, 0xAB);
    std::memset(app.params.bytes, 0x11, sizeof app.params.bytes);
    SetReplyBuffer(app.params, buffer.data());
    Bytes expected = Block();
    WireMessages wire;
    ASSERT_EQ(Run(Command::kRead0402, &wire), kOk);
    ASSERT_EQ(wire.reply.size(), 8u + 59);
    // The record is split: the reply's argument goes to position 0, the first payload byte to
    // position 1, and the remaining 58 bytes to the caller's buffer. Byte 58 of the buffer stays
    // as a guard.
    expected[0] = wire.reply[3];
    expected[1] = wire.reply[8];
    EXPECT_EQ(Block(), expected);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 58), Bytes(wire.reply.begin() + 9, wire.reply.end()));
    EXPECT_EQ(buffer[58], 0xAB);
}

// Texts can arrive while the test thread waits, so the mutex guards the list and the condition
// variable wakes the waiter.
struct TextRecord {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> texts;
};
// The callback has no parameter for user data, so it finds its record through this pointer. It
// must be set before the receiver is installed and stay valid until the receiver is cleared,
// because ReceiveText does not check it for null.
TextRecord* texts = nullptr;

void ReceiveText(int code, const char* text, int length) {
    std::lock_guard lock(texts->mutex);
    texts->texts.push_back(std::to_string(code) + ":" + text + ":" + std::to_string(length));
    texts->arrived.notify_all();
}

TEST_F(CatalogueTest, TextReceiverIsSetAndClearedWhateverTheDeviceAnswers) {
    TextRecord record;
    texts = &record;
    SetTextReceiver(app.params, true, &ReceiveText);
    WireMessages wire;
    ASSERT_EQ(Run(Command::kSetTextReceiver, &wire), kOk);
    EXPECT_EQ(wire.request, (Bytes{0x00, 0x16, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
    corvale->SendText(0x21, "device says hi");
    {
        std::unique_lock lock(record.mutex);
        ASSERT_TRUE(record.arrived.wait_for(lock, test_support::kEventDeadline, [&] { return !record.texts.empty(); }));
        // Code 0x21 prints as 33, and the length of 15 is one more than the text's 14 characters.
        // The enclosing scope releases the lock, which ReceiveText also takes, before the next
        // command runs.
        EXPECT_EQ(record.texts, std::vector<std::string>{"33:device says hi:15"});
    }

    Faults({virt::FaultRule::NoReply()});
    SetTextReceiver(app.params, false, &ReceiveText);
    EXPECT_EQ(Run(Command::kSetTextReceiver), kTimeout);
    // The callback is cleared although the device never answered; only then may texts become null.
    EXPECT_EQ(app.link->textCallback.load(), nullptr);
    texts = nullptr;
}

TEST_F(CatalogueTest, RawExchangeSendsTheCallersMessageAndCopiesAtMostItsSize) {
    // A Read of code 0 with its three index bytes; the device answers 20 bytes more.
    Faults({virt::FaultRule::LengthDelta(17).OnCode(0x0000)});
    const Bytes message = {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x0A, 0x0B, 0x0C};
    Bytes buffer = message;
    buffer.resize(40, 0xCD);
    SetRawExchange(app.params, buffer.data(), 11);
    const Bytes block = Block();
    WireMessages wire;
    ASSERT_EQ(Run(Command::kRawExchange, &wire), kOk);
    EXPECT_EQ(wire.request, message);
    // Eight header bytes, the usual three payload bytes and the 17 added by the fault.
    ASSERT_EQ(wire.reply.size(), 28u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 11), Bytes(wire.reply.begin(), wire.reply.begin() + 11));
    // Only 11 bytes were offered, so the rest of the 28-byte reply is dropped and the other 29
    // buffer bytes stay as they were.
    EXPECT_EQ(Bytes(buffer.begin() + 11, buffer.end()), Bytes(29, 0xCD));
    EXPECT_EQ(Block(), block);
}

TEST_F(CatalogueTest, RawExchangeCopiesTheWholeReplyWhenThereIsRoom) {
    Bytes buffer(64, 0xCD);
    const Bytes message = {0x02, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::copy(message.begin(), message.end(), buffer.begin());
    SetRawExchange(app.params, buffer.data(), 64);
    WireMessages wire;
    ASSERT_EQ(Run(Command::kRawExchange, &wire), kOk);
    EXPECT_EQ(wire.request, message) << "the length field decides what is sent, not the size";
    ASSERT_EQ(wire.reply.size(), 24u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 24), wire.reply);
    EXPECT_EQ(Bytes(buffer.begin() + 24, buffer.end()), Bytes(40, 0xCD));

    // The minute-long time-out passes at 1 us per virtual ms.
    test_support::ScaledClock fast{0, 100, 1};
    test_support::ScopedClock scoped{fast};
    Faults({virt::FaultRule::NoReply()});
    // The first reply overwrote the request in the shared buffer, so the message is put back
    // before it is sent again.
    std::copy(message.begin(), message.end(), buffer.begin());
    const Bytes before = buffer;
    EXPECT_EQ(Run(Command::kRawExchange), kTimeout);
    EXPECT_EQ(buffer, before);
}

// One refused call: the size passed in, the payload length written into the message's header, and
// whether a buffer is given at all.
struct RawRefusal {
    const char* name;
    std::uint32_t size;
    std::uint16_t lengthField;
    bool buffer;
};

TEST_F(CatalogueTest, RawExchangeRefusesIncompleteOrOversizedMessages) {
    // The limit of 65,543 is an 8-byte header plus 65,535 payload bytes. In the second row a
    // length field of 4 needs 12 bytes, one more than the 11 offered.
    const RawRefusal cases[] = {
        {"above 65,543 bytes", 65544, 0, true},
        {"smaller than its length field says", 11, 4, true},
        {"shorter than a header", 7, 0, true},
        {"no buffer", 8, 0, false},
    };
    Bytes buffer(65544, 0);
    for (const RawRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The header is otherwise the read of code 0x0006 that succeeds in the test above, so only
        // the size, the length field or the missing buffer can cause the refusal.
        buffer[0] = 0x02;
        buffer[1] = 0x06;
        buffer[6] = static_cast<std::uint8_t>(c.lengthField);
        buffer[7] = static_cast<std::uint8_t>(c.lengthField >> 8);
        const Bytes before = buffer;
        SetRawExchange(app.params, c.buffer ? buffer.data() : nullptr, c.size);
        EXPECT_EQ(Run(Command::kRawExchange), kBadParams);
        EXPECT_EQ(buffer, before);
    }
    EXPECT_TRUE(bus.Trace().empty());
}

}  // namespace
}  // namespace corvale
