/*
 * Holds the compile-time table that gives each command number its handler and a descriptor of the
 * bytes that travel between the parameter block and the wire. FindCommand turns a number into a
 * row, and RunCommandNumber hands that row's descriptor to the row's handler. The rows that name a
 * handler here leave the descriptor empty, because those handlers ignore it. A row's position is
 * its command number, so inserting, removing or reordering rows shifts the numbers behind it.
 * CatalogueIsSound turns a mismatch with the Command values, or a copy outside the block or the
 * reply, into a build error.
 */
#include "commands/command_catalogue.h"

#include <cstddef>

#include "base/result_codes.h"
#include "commands/firmware_transfer.h"
#include "commands/raw_exchange.h"

namespace corvale {

namespace {

// Fills the row of a number that has no exchange, so that the rows behind it keep their numbers.
// The result is the same as for a number outside the table, and neither the link nor the block is
// touched.
int NoExchange(ReportLink&, CommandParams*, const CommandDescriptor&) { return kUnknownCommand; }
// Gives FirmwareImageCommand the signature a row's handler needs. The descriptor is dropped, so
// builder calls added to that row, such as a time-out, would have no effect.
int FirmwareImage(ReportLink& link, CommandParams* params, const CommandDescriptor&) {
    return FirmwareImageCommand(link, params);
}
int ModuleImage(ReportLink& link, CommandParams* params, const CommandDescriptor&) {
    return ModuleImageCommand(link, params);
}
// The request comes from the caller, not from a descriptor: the block holds the message's address
// and size, as SetRawExchange stores them.
int RawExchange(ReportLink& link, CommandParams* params, const CommandDescriptor&) {
    return RawExchangeCommand(link, params);
}

// Row n is command n.
constexpr CommandRow kCatalogue[kCommandCount] = {
    {Command::kRead0000, Read(0x0000).Arg().Send(1, 3).Reply(3).Take(4, 0, 3)},
    {Command::kSwitchMode, ShapeA(0x0001)},
    {Command::kReadMode, ShapeC(0x0001)},
    {Command::kWrite0002, ShapeA(0x0002)},
    {Command::kRead0002, ShapeC(0x0002)},
    {Command::kWrite0018, ShapeH(0x0018, 4)},
    {Command::kRead0018, ShapeI(0x0018, 4)},
    {Command::kWrite0003, ShapeA(0x0003)},
    {Command::kWrite0019, ShapeB(0x0019)},
    {Command::kWrite0004, ShapeA(0x0004).Timeout(60000)},
    {Command::kRead0005, Read(0x0005).Reply(76).TakeText(0, 0, 40).TakeText(41, 40, 4).TakeText(46, 44, 16).TakeText(63, 60, 16)},
    {Command::kReadVersion, Read(0x0006).Arg().Reply(16).TakeText(4, 0, 16)},
    {Command::kRead0007, ShapeI(0x0007, 8)},
    {Command::kRead0008, ShapeI(0x0008, 1)},
    {Command::kRead0009, ShapeE(0x0009)},
    {Command::kWrite000A, ShapeA(0x000A)},
    {Command::kRead000A, ShapeC(0x000A)},
    {Command::kWrite000B, ShapeJ(0x000B, 2)},
    {Command::kRead000B, Read(0x000B).Arg().Send(1, 1).Reply(2).Take(1, 0, 2)},
    {Command::kWrite000C, ShapeD(0x000C)},
    {Command::kWrite000D, ShapeA(0x000D)},
    {Command::kRead000D, ShapeC(0x000D)},
    {Command::kWrite000E, ShapeD(0x000E)},
    {Command::kWrite000F, ShapeH(0x000F, 1)},
    {Command::kRead000F, ShapeI(0x000F, 1)},
    {Command::kWrite0010, ShapeA(0x0010)},
    {Command::kRead0010, ShapeC(0x0010)},
    {Command::kWrite0011, ShapeA(0x0011)},
    {Command::kRead0011, ShapeC(0x0011)},
    {Command::kWrite0012, ShapeA(0x0012)},
    {Command::kRead0012, ShapeC(0x0012)},
    {Command::kWrite0013, ShapeD(0x0013)},
    {Command::kRead0013, ShapeE(0x0013)},
    {Command::kWrite0014, ShapeA(0x0014)},
    {Command::kRead0014, ShapeC(0x0014)},
    {Command::kWrite0015, ShapeA(0x0015)},
    {Command::kRead0015, ShapeC(0x0015)},
    {Command::kSetTextReceiver, ShapeA(0x0016).With(Handling::TextReceiver)},
    {Command::kRead0016, ShapeC(0x0016)},
    {Command::kWrite0017, ShapeF(0x0017)},
    {Command::kRead0017, ShapeG(0x0017)},
    {Command::kWrite001A, ShapeA(0x001A)},
    {Command::kRead001A, ShapeC(0x001A)},
    {Command::kWrite001B, ShapeJ(0x001B, 181)},
    {Command::kRead001B, Read(0x001B).Arg().Reply(181).Take(1, 0, 181)},
    {Command::kWrite001C, ShapeH(0x001C, 20)},
    {Command::kRead001C, Read(0x001C).Reply(20).TakeText(0, 0, 20)},
    {Command::kWrite001D, ShapeH(0x001D, 2)},
    {Command::kRead001D, ShapeI(0x001D, 2)},
    {Command::kWrite0100, ShapeB(0x0100)},
    {Command::kWrite0101, ShapeA(0x0101)},
    {Command::kRead0101, ShapeC(0x0101)},
    {Command::kWrite0102, ShapeF(0x0102)},
    {Command::kRead0102, ShapeG(0x0102)},
    {Command::kWrite0103, ShapeF(0x0103)},
    {Command::kRead0103, ShapeG(0x0103)},
    {Command::kWrite0104, ShapeD(0x0104)},
    {Command::kRead0104, ShapeE(0x0104)},
    {Command::kWrite0105, ShapeF(0x0105)},
    {Command::kRead0105, ShapeG(0x0105)},
    {Command::kWrite0106, Write(0x0106).Arg().Send(1, 2).Send(4, 16)},
    {Command::kRead0106, Read(0x0106).Arg().Send(1, 1).Reply(18).Take(1, 0, 2).Take(4, 2, 16)},
    {Command::kWrite0107, ShapeD(0x0107)},
    {Command::kRead0107, ShapeE(0x0107)},
    {Command::kWrite0108, ShapeD(0x0108)},
    {Command::kRead0108, ShapeE(0x0108)},
    {Command::kWrite0109, ShapeD(0x0109)},
    {Command::kRead0109, ShapeE(0x0109)},
    {Command::kWrite010A, ShapeA(0x010A)},
    {Command::kRead010A, ShapeC(0x010A)},
    {Command::kWrite0113, Write(0x0113).Arg().Send(1, 2).Send(4, 16)},
    {Command::kRead0113, Read(0x0113).Arg().Send(1, 1).Reply(18).Take(1, 0, 2).Take(4, 2, 16)},
    {Command::kWrite010B, ShapeA(0x010B)},
    {Command::kRead010B, ShapeC(0x010B)},
    {Command::kWrite010C, ShapeH(0x010C, 2)},
    {Command::kRead010C, ShapeI(0x010C, 2)},
    {Command::kWrite010D, ShapeA(0x010D)},
    {Command::kRead010D, ShapeC(0x010D)},
    {Command::kWrite010E, ShapeA(0x010E)},
    {Command::kRead010E, ShapeC(0x010E)},
    {Command::kWrite010F, ShapeA(0x010F)},
    {Command::kRead010F, ShapeC(0x010F)},
    {Command::kWrite0110, ShapeA(0x0110)},
    {Command::kRead0110, ShapeC(0x0110)},
    {Command::kWrite0111, ShapeA(0x0111)},
    {Command::kRead0111, ShapeC(0x0111)},
    {Command::kWrite0112, ShapeA(0x0112)},
    {Command::kRead0112, ShapeC(0x0112)},
    {Command::kWrite0114, ShapeA(0x0114).NoExtra()},
    {Command::kRead0114, ShapeC(0x0114)},
    {Command::kWrite0115, ShapeA(0x0115).NoExtra()},
    {Command::kRead0115, ShapeC(0x0115)},
    {Command::kWrite0116, ShapeA(0x0116).NoExtra()},
    {Command::kRead0116, ShapeC(0x0116)},
    {Command::kWrite0117, ShapeA(0x0117).NoExtra()},
    {Command::kRead0117, ShapeC(0x0117)},
    {Command::kWrite0118, ShapeD(0x0118).NoExtra()},
    {Command::kRead0118, ShapeE(0x0118)},
    {Command::kWrite0119, ShapeJ(0x0119, 181)},
    {Command::kRead0119, Read(0x0119).Arg().Reply(181).Take(1, 0, 181)},
    {Command::kWrite011A, ShapeD(0x011A)},
    {Command::kRead011A, ShapeE(0x011A)},
    {Command::kRead0200, ShapeG(0x0200)},
    {Command::kRead0201, ShapeG(0x0201)},
    {Command::kRead0202, ShapeC(0x0202)},
    {Command::kRead0203, ShapeE(0x0203)},
    {Command::kRead0204, Read(0x0204).Arg().Reply(1024).TakeToBuffer(0, 1024)},
    {Command::kRead0205, Read(0x0205).Arg().Reply(1024).TakeToBuffer(0, 1024)},
    {Command::kRead0206, ShapeG(0x0206)},
    {Command::kRead0207, ShapeI(0x0207, 5).NoExtra()},
    {Command::kRead0300, ShapeI(0x0300, 4)},
    {Command::kRead0301, Read(0x0301).Send(0, 4).Reply(180).TakeText(4, 4, 176)},
    {Command::kWrite0303, ShapeD(0x0303)},
    {Command::kRead0303, ShapeE(0x0303)},
    {Command::kWrite0302, ShapeB(0x0302).Timeout(60000)},
    {Command::kWrite0400, ShapeA(0x0400)},
    {Command::kRead0401, ShapeI(0x0401, 1)},
    {Command::kRead0402, Read(0x0402).Reply(59).TakeArgument(0).Take(1, 0, 1).TakeToBuffer(1, 58)},
    {Command::kRead0700, Read(0x0700).Reply(160).Take(0, 0, 106).Take(108, 106, 8)},
    {Command::kWrite0701, ShapeA(0x0701).Timeout(60000)},
    {Command::kWriteBlock0800, BlockWrite(0x0800)},
    {Command::kReadBlock0800, BlockRead(0x0800)},
    {Command::kWrite0801, ShapeJ(0x0801, 2)},
    {Command::kRead0801, Read(0x0801).Arg().Send(1, 1).Reply(2).Take(2, 1, 1)},
    {Command::kWriteBlock0802, BlockWrite(0x0802)},
    {Command::kReadBlock0802, BlockRead(0x0802)},
    {Command::kWrite0803, ShapeJ(0x0803, 2)},
    {Command::kRead0803, Read(0x0803).Arg().Send(1, 1).Reply(2).Take(2, 1, 1)},
    {Command::kWrite0804, Write(0x0804).Arg().Send(4, 4)},
    {Command::kWrite0805, Write(0x0805).Arg().Send(1, 2).Send(4, 2)},
    {Command::kNoExchange, {}, &NoExchange},
    {Command::kWrite0807, ShapeH(0x0807, 16)},
    {Command::kWrite0808, ShapeF(0x0808)},
    {Command::kRead0808, ShapeG(0x0808)},
    {Command::kWrite0809, ShapeF(0x0809)},
    {Command::kRead0809, ShapeG(0x0809)},
    {Command::kWrite080A, ShapeH(0x080A, 1)},
    {Command::kRead080A, ShapeI(0x080A, 1)},
    {Command::kFirmwareImage, {}, &FirmwareImage},
    {Command::kWrite0A00, ShapeB(0x0A00)},
    {Command::kWrite0A01, ShapeJ(0x0A01, 16)},
    {Command::kRead0A01, Read(0x0A01).Arg().Reply(16).TakeText(1, 0, 16)},
    {Command::kWrite0A02, ShapeH(0x0A02, 4)},
    {Command::kRead0A02, ShapeI(0x0A02, 4)},
    {Command::kWrite0A03, ShapeJ(0x0A03, 3)},
    {Command::kRead0A03, Read(0x0A03).Arg().Send(1, 1).Reply(3).Take(2, 1, 2)},
    {Command::kWrite0A04, ShapeF(0x0A04)},
    {Command::kRead0A04, ShapeG(0x0A04)},
    {Command::kRead0A05, Read(0x0A05).Reply(16).Take(0, 0, 10).Take(11, 10, 6)},
    {Command::kWrite0B00, ShapeH(0x0B00, 2)},
    {Command::kWrite0B01, ShapeJ(0x0B01, 3)},
    {Command::kWrite0B02, Write(0x0B02).Arg().Send(1, 2).Send(4, 4)},
    {Command::kWrite0B03, ShapeJ(0x0B03, 3)},
    {Command::kRead0B03, Read(0x0B03).Arg().Send(1, 1).Reply(3).Take(2, 1, 2)},
    {Command::kWrite0B04, Write(0x0B04).Arg().Reply(1).Take(1, 0, 1).Timeout(20000)},
    {Command::kWrite0B05, Write(0x0B05).Arg().Reply(1).Take(1, 0, 1).Timeout(20000)},
    {Command::kWrite0B06, ShapeA(0x0B06)},
    {Command::kRead0B06, Read(0x0B06).TakeArgument(1)},
    {Command::kRead0B07, ShapeC(0x0B07)},
    {Command::kWrite0D00, ShapeD(0x0D00)},
    {Command::kRead0D00, ShapeE(0x0D00)},
    {Command::kModuleImage, {}, &ModuleImage},
    {Command::kWrite0E00, ShapeD(0x0E00)},
    {Command::kRead0E00, ShapeE(0x0E00)},
    {Command::kWrite0E01, ShapeD(0x0E01)},
    {Command::kRead0E01, ShapeE(0x0E01)},
    {Command::kRawExchange, {}, &RawExchange},
};

// Copies must end by position 184, which keeps `extra` out of their reach: that byte sits at 184
// itself, directly behind the data.
constexpr std::size_t kBlockData = CommandParams::kDataSize;

// Only a take needs its payload side checked, because Send derives payloadPos and requestLength
// together and so cannot leave a gap or run past the request's end.
constexpr bool CopyFits(const CommandDescriptor& command, const FieldCopy& copy, bool fromReply) {
    // A take may end exactly at the reply length. In kRead0106, Take(4, 2, 16) ends at 2 + 16 =
    // 18, which equals Reply(18); a count of 17 would fail. The 16-bit operands are added as int,
    // so the sum cannot wrap.
    if (fromReply && copy.payloadPos + copy.count > command.replyLength) return false;
    // Here blockPos is an offset in the caller's buffer, whose size the table does not know. The
    // caller must provide the room: 1,024 bytes for kRead0204, 58 for kRead0402.
    if (copy.toCallerBuffer) return true;
    // A text needs one more byte for its zero. The last text of kRead0005 puts 16 bytes at 63, so
    // it needs 63 + 16 + 1 = 80 positions. ShapeJ(0x001B, 181) reaches 1 + 181 = 182; from
    // position 1, a plain copy can have at most 183 bytes.
    return std::size_t{copy.blockPos} + copy.count + (copy.terminated ? 1 : 0) <= kBlockData;
}

// Every row sits at its own number and moves only bytes inside the block and the payload.
// (That each row has a handler is checked at run time: under the sanitizers a function's
// address is no constant.)
constexpr bool CatalogueIsSound() {
    int number = 0;
    for (const CommandRow& row : kCatalogue) {
        // The increment is part of the comparison, so `number` already counts this row once it
        // passes. If rows 1 and 2 were swapped, the check would stop where command 2 meets number
        // 1.
        if (static_cast<int>(row.command) != number++) return false;
        // A third Send or a fifth Take does not get this far: it would index past its fixed array
        // while the constexpr table is built, which does not compile.
        for (int i = 0; i < row.descriptor.sendCount; ++i) {
            if (!CopyFits(row.descriptor, row.descriptor.sends[i], false)) return false;
        }
        for (int i = 0; i < row.descriptor.takeCount; ++i) {
            if (!CopyFits(row.descriptor, row.descriptor.takes[i], true)) return false;
        }
        // -1 means that the reply's argument byte is not stored. The limit is cast to int to keep
        // the comparison signed; against a size_t, -1 would become a huge value and such rows
        // would be rejected.
        if (row.descriptor.argumentTo >= static_cast<int>(kBlockData)) return false;
    }
    return number == kCommandCount;
}
static_assert(CatalogueIsSound());

}  // namespace

// The row count is part of the span's type, and the rows have static storage, so the span stays
// valid for the whole run.
std::span<const CommandRow, kCommandCount> CommandTable() { return kCatalogue; }

// Returns a row that lives as long as the program, or null for a number outside 0 to kCommandCount
// - 1.
const CommandRow* FindCommand(int number) {
    if (number < 0 || number >= kCommandCount) return nullptr;
    // Indexing without a search relies on the row order that CatalogueIsSound enforces.
    return &kCatalogue[number];
}

// Runs a command known only by its number. The handler's result is passed on unchanged, and a null
// `params` is left for the handler to judge, as RunCommand does with kBadParams.
int RunCommandNumber(ReportLink& link, CommandParams* params, int number) {
    const CommandRow* row = FindCommand(number);
    return row ? row->handler(link, params, row->descriptor) : kUnknownCommand;
}

}  // namespace corvale
