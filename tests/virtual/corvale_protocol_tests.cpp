/*
 * Checks the virtual device's wire protocol from the bottom up: checksum, command catalogue, the
 * cutting of messages into 64-byte reports, then whole exchanges with a running model. The report
 * tests call the cutting functions directly and compare bytes. The model tests mostly send a
 * request as output reports and read the response put together from the capturing host's events.
 * Broken rules show up in the model's list of violations, so several tests of well-formed traffic
 * end by expecting that list to be empty.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "corvale_test_host.h"
#include "tests/support/response_cuts.h"
#include "virtual/corvale/command_catalogue.h"
#include "virtual/corvale/crc16_genibus.h"
#include "virtual/corvale/device_status.h"

namespace corvale::virt::test {
namespace {

TEST(VirtualCorvaleCrc, MatchesGenibusCheckValues) {
    const std::string check = "123456789";
    EXPECT_EQ(DeviceCrc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xD64E);
    // The algorithm starts from 0xFFFF and inverts the result, so no input at all gives 0x0000.
    EXPECT_EQ(DeviceCrc16(nullptr, 0), 0x0000);
}

TEST(VirtualCorvaleCatalogue, Holds101CodesOfWhich62HaveBothKinds) {
    std::set<std::uint16_t> codes;
    std::set<std::pair<std::uint8_t, std::uint16_t>> entries;
    for (const CommandEntry& entry : CommandCatalogue()) {
        codes.insert(entry.code);
        EXPECT_TRUE(entries.insert({entry.kind, entry.code}).second) << "duplicate code " << entry.code;
    }
    int both = 0;
    for (std::uint16_t code : codes) both += FindCommand(kWrite, code) && FindCommand(kRead, code);
    EXPECT_EQ(codes.size(), 101u);
    EXPECT_EQ(both, 62);
    EXPECT_EQ(entries.size(), 163u);  // 167 command numbers minus 130, 138, 161 and 166
}

TEST(VirtualCorvaleReports, CutsResponsesAtTheirLengthBoundaries) {
    for (const test_support::ResponseCut& cut : test_support::ResponseCuts()) {
        SCOPED_TRACE(cut.payload);
        Response response;
        response.kind = kReadReply;
        response.code = 0x0204;
        // A payload of 55 bytes and the 8-byte header just fill the 63 bytes behind one report's
        // type byte; one byte more needs a second report. The cast lets the pattern wrap past 255.
        for (std::size_t i = 0; i < cut.payload; ++i) response.payload.push_back(static_cast<std::uint8_t>(i * 3));
        const std::vector<Report> reports = ResponseReports(response);
        std::vector<std::uint8_t> types;
        std::vector<std::uint8_t> joined;
        for (const Report& report : reports) {
            types.push_back(report[0]);
            // Dropping each type byte leaves the message as one run, so the offsets below are
            // those of the header: the length sits in bytes 6 and 7, low byte first.
            joined.insert(joined.end(), report.begin() + 1, report.end());
        }
        EXPECT_EQ(types, cut.types);
        // Header, then the payload unchanged, then zero padding.
        ASSERT_GE(joined.size(), 8 + cut.payload);
        EXPECT_EQ(joined[6] | (joined[7] << 8), static_cast<int>(cut.payload));
        EXPECT_TRUE(std::equal(response.payload.begin(), response.payload.end(), joined.begin() + 8));
        EXPECT_TRUE(std::all_of(joined.begin() + 8 + static_cast<std::ptrdiff_t>(cut.payload), joined.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(VirtualCorvaleReports, NotificationsCarryKindAndValue) {
    // The 16-bit value of kind 3 travels high byte first, unlike the length fields of requests and
    // responses.
    const Report kind3 = NotificationReport(3, 0x1234);
    EXPECT_EQ((std::vector<int>{kind3[0], kind3[1], kind3[2], kind3[3]}), (std::vector<int>{0x90, 3, 0x12, 0x34}));
    // Kind 4 has its value directly behind the kind, in one byte; sent as 16 bits like kind 3,
    // byte 2 would be 0.
    const Report kind4 = NotificationReport(4, 2);
    EXPECT_EQ((std::vector<int>{kind4[1], kind4[2]}), (std::vector<int>{4, 2}));
}

TEST(VirtualCorvaleReports, TextMessagesFitOneReportUpTo61) {
    // The length field counts the byte 7 in front of the text, so 60 characters give 61. Type, two
    // length bytes, the 7 and the text fill bytes 0 to 63 exactly.
    const std::vector<Report> single = TextReports(7, std::string(60, 'x'));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0][0], kTextFirst);
    EXPECT_EQ(single[0][1] | (single[0][2] << 8), 61);
    EXPECT_EQ(single[0][3], 7);
    EXPECT_EQ(single[0][63], 'x');

    // 125 characters and the leading byte make 126. The first report takes 61 of them, the middle
    // one 63 and the last the remaining 2, so its byte 2 is still text and byte 3 is padding.
    const std::vector<Report> three = TextReports(1, std::string(61 + 63 + 1, 'y'));
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ((std::vector<int>{three[0][0], three[1][0], three[2][0]}), (std::vector<int>{0xA0, 0xA1, 0xA2}));
    EXPECT_EQ(three[0][1] | (three[0][2] << 8), 62 + 63 + 1);
    EXPECT_EQ(three[2][2], 'y');
    EXPECT_EQ(three[2][3], 0);
}

using VirtualCorvaleProtocol = ModelTest;

// A well-formed request for a catalogue entry: zero payload of the listed length; block
// transfers move 3 bytes.
std::vector<std::uint8_t> WellFormed(const CommandEntry& entry) {
    std::vector<std::uint8_t> payload;
    if (entry.requestLength == kBlockSized) {
        // Address 0x10 in four bytes, length 3 in two, both low byte first, then the block itself.
        payload = {0x10, 0, 0, 0, 3, 0, 0xA1, 0xA2, 0xA3};
    } else if (entry.code == 0x0800 || entry.code == 0x0802) {
        payload = {0x10, 0, 0, 0, 3, 0};
    } else {
        payload.assign(entry.requestLength, 0);
    }
    // Argument 5 is no mode for the mode switch, which stays on the bus.
    const std::uint8_t argument = entry.sendsArgument ? 5 : 0;
    return Request(entry.kind, entry.code, argument, payload);
}

TEST_F(VirtualCorvaleProtocol, AnswersEveryCatalogueEntryWithItsKindCodeAndLength) {
    Start();
    for (const CommandEntry& entry : CommandCatalogue()) {
        const auto reply = Ask(WellFormed(entry));
        ASSERT_TRUE(reply) << "code " << entry.code;
        const std::size_t expected = entry.replyLength == kBlockSized ? 6 + 3 : entry.replyLength;
        EXPECT_EQ(reply->Kind(), entry.kind == kWrite ? kWriteReply : kReadReply) << entry.code;
        EXPECT_EQ(reply->Code(), entry.code);
        EXPECT_EQ(reply->Status(), kStatusOk) << entry.code;
        EXPECT_EQ(reply->Length(), expected) << entry.code;
        // Poll does not wait, so this ties a stray report to its code if it is already there. The
        // Silent check after the loop waits for the model to finish and covers what follows the
        // last entry.
        if (auto extra = host.Poll()) ADD_FAILURE() << "extra report " << int(extra->report[0]) << " after " << entry.code;
    }
    EXPECT_TRUE(Silent());
    EXPECT_EQ(model->Violations(), std::vector<std::string>{});
    EXPECT_EQ(model->RequestCount(0x0800), 2);
    EXPECT_EQ(model->RequestCount(0x0006), 1);
}

TEST_F(VirtualCorvaleProtocol, ReadTwinsReturnWhatTheWriteStored) {
    Start();
    struct Case {
        std::uint16_t code;
        std::uint8_t writeArgument;
        std::vector<std::uint8_t> writePayload;
        std::uint8_t readArgument;
        std::vector<std::uint8_t> readPayload;
        std::uint8_t replyArgument;
        std::vector<std::uint8_t> replyPayload;
    };
    // The rows run in order on one model, each writing first and then reading. An index or key not
    // written before reads as zero: 0x0104 written at index 2 gives 0x00 at index 3, and 0x000B
    // asked for key 8 returns the key and 0x00. Rows that store a payload expect 0 in the reply's
    // argument byte.
    const Case cases[] = {
        // Value in the argument, read back in the reply's argument byte.
        {0x000A, 7, {}, 0, {}, 7, {}},
        {0x0B06, 9, {}, 0, {}, 9, {}},
        // One byte per index.
        {0x0104, 2, {0x55}, 2, {}, 0, {0x55}},
        {0x0104, 2, {0x55}, 3, {}, 0, {0x00}},
        // 16 bits per index.
        {0x0102, 1, {0x34, 0x12}, 1, {}, 0, {0x34, 0x12}},
        // Payload without an index.
        {0x0018, 0, {1, 2, 3, 4}, 0, {}, 0, {1, 2, 3, 4}},
        // The Read sends the first field of the Write's payload.
        {0x000B, 1, {9, 0x77}, 1, {9}, 0, {9, 0x77}},
        {0x000B, 1, {9, 0x77}, 1, {8}, 0, {8, 0x00}},
        {0x0A03, 4, {2, 0xAB, 0xCD}, 4, {2}, 0, {2, 0xAB, 0xCD}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Ask(Request(kWrite, c.code, c.writeArgument, c.writePayload)));
        const auto reply = Ask(Request(kRead, c.code, c.readArgument, c.readPayload));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Argument(), c.replyArgument) << c.code;
        EXPECT_EQ(reply->Payload(), c.replyPayload) << c.code;
    }
    EXPECT_EQ(model->Violations(), std::vector<std::string>{});
}

TEST_F(VirtualCorvaleProtocol, ReassemblesARequestSplitOverSeveralReports) {
    Start();
    std::vector<std::uint8_t> data(181);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(200 - i);
    const auto write = Request(kWrite, 0x001B, 3, data);  // 189 bytes: 0x80, 0x81, 0x82
    ASSERT_EQ(RequestReports(write).size(), 3u);
    ASSERT_TRUE(Ask(write));
    const auto read = Ask(Request(kRead, 0x001B, 3));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Payload(), data);
    // The response has the same 189 bytes, so it too comes as first, middle and last, with no
    // padding.
    EXPECT_EQ(read->types, (std::vector<std::uint8_t>{kResponseFirst, kResponseMiddle, kResponseLast}));
    EXPECT_EQ(model->Violations(), std::vector<std::string>{});
}

TEST_F(VirtualCorvaleProtocol, BlockMemoryIsAddressedByA) {
    Start();
    std::vector<std::uint8_t> data(5000);
    // A period of 251 does not line up with 256-byte steps, so data stored at an address off by
    // 256 would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    std::vector<std::uint8_t> write = {0x00, 0x0F, 0x00, 0x00, 0x88, 0x13};  // A 0xF00, L 5000
    write.insert(write.end(), data.begin(), data.end());
    ASSERT_TRUE(Ask(Request(kWrite, 0x0802, 0, write)));

    const auto read = Ask(Request(kRead, 0x0802, 0, {0x10, 0x0F, 0x00, 0x00, 0x64, 0x00}));  // A 0xF10, L 100
    ASSERT_TRUE(read);
    ASSERT_EQ(read->Length(), 106u);
    const std::vector<std::uint8_t> payload = read->Payload();
    // The read starts 0xF10 - 0xF00 = 16 bytes into the written block, and the first 6 bytes of
    // the reply are address and length.
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 6, payload.end()),
              std::vector<std::uint8_t>(data.begin() + 16, data.begin() + 116));
    // The other block code has a memory of its own, erased.
    EXPECT_EQ(model->ReadBlockMemory(0x0800, 0xF00, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(model->ReadBlockMemory(0x0802, 0xF00 + 4999, 2), (std::vector<std::uint8_t>{data[4999], 0xFF}));
}

TEST_F(VirtualCorvaleProtocol, BlockReadsAreCutAtTheResponseLengthBoundaries) {
    Start();
    for (const test_support::ResponseCut& cut : test_support::ResponseCuts()) {
        // A block read answers with its address and length (6 bytes) before the block.
        if (cut.payload < 6) continue;
        SCOPED_TRACE(cut.payload);
        // Taking off the 6 bytes makes the whole reply land on the cut: for 55 the request asks
        // for a block of 49. Smaller cuts are skipped above, since the unsigned subtraction would
        // wrap.
        const std::size_t length = cut.payload - 6;
        const std::uint8_t lengthLow = static_cast<std::uint8_t>(length), lengthHigh = static_cast<std::uint8_t>(length >> 8);
        const auto reply = Ask(Request(kRead, 0x0800, 0, {0, 0, 0, 0, lengthLow, lengthHigh}));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->types, cut.types);
        EXPECT_EQ(reply->Length(), cut.payload);
    }
    EXPECT_EQ(model->Violations(), std::vector<std::string>{});
}

TEST_F(VirtualCorvaleProtocol, ReadOnlyPagesHaveRecognisableContent) {
    Start();
    const auto page = Ask(Request(kRead, 0x0204, 3));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->Length(), 1024u);
    EXPECT_EQ(page->Payload()[0], 3);
    // 1026 cut to a byte is 2; both checked bytes equal their offset plus the page number 3.
    EXPECT_EQ(page->Payload()[1023], static_cast<std::uint8_t>(1023 + 3));
    const auto serial = Ask(Request(kRead, 0x0402, 0));
    ASSERT_TRUE(serial);
    ASSERT_EQ(serial->Length(), 59u);
    const std::vector<std::uint8_t> p = serial->Payload();
    // Byte 0 holds the length of the text, here 13, and the characters start at byte 1.
    EXPECT_EQ(std::string(p.begin() + 1, p.begin() + 1 + p[0]), "CV-0000000001");
}

TEST_F(VirtualCorvaleProtocol, VersionReadAnswersEachSelectorWithSixteenBytesOfText) {
    VirtualCorvaleConfig config;
    config.versions = {{0x00, "1.00"}, {0x01, "07"}, {0x20, "3.12"}, {0x21, "3.13"}, {0x22, "0012"}};
    Start(config);
    for (const auto& [selector, text] : config.versions) {
        const auto reply = Ask(Request(kRead, 0x0006, selector));
        ASSERT_TRUE(reply);
        std::vector<std::uint8_t> expected(16, 0);
        std::copy(text.begin(), text.end(), expected.begin());
        EXPECT_EQ(reply->Payload(), expected) << int(selector);
    }
    // A selector missing from the config is still answered, with 16 zero bytes.
    EXPECT_EQ(Ask(Request(kRead, 0x0006, 0x77))->Payload(), std::vector<std::uint8_t>(16, 0));
}

TEST_F(VirtualCorvaleProtocol, DefaultDeviceRunsOlderFirmwareThanThePackage) {
    Start();
    for (std::uint8_t selector : {0x00, 0x01, 0x20, 0x21, 0x22}) EXPECT_EQ(model->InstalledVersion(selector), "3.12");
    EXPECT_EQ(model->ProductId(), kDeviceNormalProductId);
    EXPECT_EQ(model->Mode(), DeviceMode::Normal);
}

// Every framing or header fault of the host is recorded; a request that cannot be put
// together gets no answer, a malformed header gets status 0x02.
TEST_F(VirtualCorvaleProtocol, RecordsEveryHostViolation) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        bool answered;
        const char* violation;
    };
    auto reportOf = [](std::uint8_t type, std::vector<std::uint8_t> bytes) {
        Report report{};
        report[0] = type;
        std::copy(bytes.begin(), bytes.end(), report.begin() + 1);
        return report;
    };
    auto with = [](std::vector<std::uint8_t> message, std::size_t at, std::uint8_t value) {
        message[at] = value;
        return message;
    };
    // Three full reports: index 0 is the first, 1 the middle and 2 the last. Leaving out or
    // repeating one gives the framing faults below.
    const auto longWrite = RequestReports(Request(kWrite, 0x001B, 1, std::vector<std::uint8_t>(181, 1)));
    // After 126 of 189 bytes the remaining 63 fit one report, so a second middle is a fault. A new
    // first report discards the unfinished request and is answered itself. In the padding case the
    // header fills 8 bytes with length 0, so 0xEE lies past the end. The block write names 5 bytes
    // but sends 1: 7 payload bytes arrive where 6 + 5 = 11 are expected.
    const Case cases[] = {
        {"middle without first", {longWrite[1]}, false, "middle report without a first report"},
        {"last without first", {longWrite[2]}, false, "last report without a first report"},
        {"first while incomplete", {longWrite[0], longWrite[1], RequestReports(Request(kRead, 0x0006, 0x21))[0]}, true,
         "first report while a request of 189 bytes was incomplete"},
        {"last too early", {longWrite[0], longWrite[2]}, false, "last report after 63 bytes of a 189-byte request"},
        {"middle where last was due", {longWrite[0], longWrite[1], longWrite[1]}, false,
         "middle report where the last report of a 189-byte request was due"},
        {"unknown report type", {reportOf(0x7F, {})}, false, "output report of unknown type"},
        {"non-zero padding", {reportOf(kRequestFirst, {2, 6, 0, 0x21, 0, 0, 0, 0, 0xEE})}, true,
         "non-zero bytes after the end of a one-report request"},
        {"reply kind sent to the device", RequestReports(Request(kReadReply, 0x0006, 0)), true, "is neither Write nor Read"},
        {"byte 5 not zero", RequestReports(with(Request(kRead, 0x0006, 0), 5, 1)), true, "reserved byte 5 is"},
        {"unknown code", RequestReports(Request(kWrite, 0x0C00, 0)), true, "request 0x0C00 of kind 0: unknown code"},
        {"read of a write-only code", RequestReports(Request(kRead, 0x0003, 0)), true, "request 0x0003 of kind 2: unknown code"},
        {"payload shorter than listed", RequestReports(Request(kWrite, 0x0017, 1, {1})), true, "payload of 1 bytes, "},
        {"argument on an argument-less read", RequestReports(Request(kRead, 0x0005, 4)), true, "argument 4, not 0"},
        {"block write length disagrees", RequestReports(Request(kWrite, 0x0800, 0, {0, 0, 0, 0, 5, 0, 1})), true,
         "payload of 7 bytes, 11 expected"},
        {"transfer start with argument", RequestReports(Request(kWrite, 0x0900, 1, std::vector<std::uint8_t>(7))), true,
         "request 0x0900 of kind 0: argument 1, not 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model starts with no recorded violations, which the check for exactly one needs;
        // the host stays the same for the whole loop.
        Start();
        for (const Report& report : c.reports) model->OnOutputReport(report.data());
        EXPECT_TRUE(OneViolation(model->Violations(), c.violation));
        if (c.answered) {
            EXPECT_TRUE(host.Poll().has_value());
        } else {
            EXPECT_TRUE(Silent());
        }
        // Poll takes only one event, so the rest of an answer is cleared here; left over, it would
        // break the Silent check of a later case.
        Drain();
    }
}

TEST_F(VirtualCorvaleProtocol, MalformedHeadersAreRefusedWithStatus2) {
    Start();
    const auto reply = Ask(Request(kWrite, 0x0017, 1, {1}));
    ASSERT_TRUE(reply);
    // The refusal still uses the reply kind that matches the request, but has no payload. The
    // fault is both answered and recorded.
    EXPECT_EQ(reply->Status(), kStatusMalformed);
    EXPECT_EQ(reply->Kind(), kWriteReply);
    EXPECT_EQ(reply->Length(), 0u);
    ASSERT_EQ(model->Violations().size(), 1u);
    EXPECT_NE(model->Violations()[0].find("0x0017"), std::string::npos);
}

TEST_F(VirtualCorvaleProtocol, UnsolicitedMessagesGoOutAsReports) {
    Start();
    model->SendNotification(1, 5);
    // 70 characters and the leading byte make 71: 61 go in the first report and 10 in the last,
    // with no middle one. With the notification and the raw report that is four events.
    model->SendText(2, std::string(70, 't'));
    model->SendReports({IgnoredReport(0x86)});
    ASSERT_TRUE(host.WaitForEvents(4));
    const std::vector<HostEvent> events = host.Events();
    EXPECT_EQ((std::vector<int>{events[0].report[0], events[1].report[0], events[2].report[0], events[3].report[0]}),
              (std::vector<int>{0x90, 0xA0, 0xA2, 0x86}));
    model->Unplug();
    model->SendNotification(1, 6);
    ASSERT_TRUE(host.WaitForEvents(5));
    EXPECT_EQ(host.Events()[4].type, HostEvent::Type::Detach);
    // Waiting for the model to finish first keeps a late notification from escaping the count.
    ASSERT_TRUE(model->WaitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(host.Count(), 5u);  // a device off the bus sends nothing
}

}  // namespace
}  // namespace corvale::virt::test
