/*
 * Sends firmware images to a virtual device in update mode and follows each transfer through its
 * start, data and end phases. SendImage() runs the command on the test's thread; the tests then
 * read the requests from the bus trace, the waits from the host clock, the progress values from
 * the callback and the installed version from the device. Faults are planned after StartDevice(),
 * since the plan belongs to the device it creates, and before SendImage(). Wait hooks act in the
 * middle of a transfer, on the thread that is about to wait.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/result_codes.h"
#include "package/checked_package.h"
#include "tests/commands/transfer_fixture.h"
#include "virtual/corvale/command_catalogue.h"
#include "virtual/corvale/crc16_genibus.h"
#include "virtual/corvale/device_reports.h"
#include "connection/notification_relay.h"

namespace corvale::transfer_test {
namespace {

using virt::FaultPlan;
using virt::FaultRule;
using virt::RequestPhase;

// Offset plus length must not exceed the image size, as nothing is checked here. Slice(image,
// 4096, 1) of a 4,097-byte image is its last byte.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& image, std::uint32_t offset, std::uint32_t length) {
    return {image.begin() + offset, image.begin() + offset + length};
}

// Expected CRCs come from the device's own routine, so the host's calculation is not compared with
// itself.
std::uint16_t DeviceCrc(const std::vector<std::uint8_t>& bytes) { return virt::DeviceCrc16(bytes.data(), bytes.size()); }

// Waits of a second and more: the protocol's time-outs, without the 500 ms report writes.
std::vector<std::uint32_t> ProtocolWaits(const TransferClock& clock) {
    std::vector<std::uint32_t> waits;
    for (std::uint32_t ms : clock.WaitRequests())
        if (ms >= 1000) waits.push_back(ms);
    return waits;
}

// Reduces a trace to its sequence of codes, so that order and number of requests are compared in
// one step.
std::vector<std::uint16_t> Codes(const std::vector<SentRequest>& requests) {
    std::vector<std::uint16_t> codes;
    for (const SentRequest& request : requests) codes.push_back(request.Code());
    return codes;
}

class ImageTransferTest : public TransferTest {};

struct Block {
    std::uint32_t offset;
    std::uint32_t length;
};

// The expected progress fits 21 + 77 * sent / size, rounded down: 21 once the start is accepted,
// 98 after the last block and 100 after the end. With 4,096 of 4,097 bytes sent that is 97, so it
// counts bytes and not blocks.
struct BlockCase {
    const char* name;
    std::uint32_t size;
    std::vector<Block> blocks;
    std::vector<int> progress;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the case.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// Offsets are multiples of 4,096: FullBlocks(10) ends with offset 36,864, which makes 40,960 bytes
// in all.
std::vector<Block> FullBlocks(int count) {
    std::vector<Block> blocks;
    for (int i = 0; i < count; ++i) blocks.push_back({static_cast<std::uint32_t>(i) * 4096, 4096});
    return blocks;
}

const BlockCase kBlockCases[] = {
    {"ExactlyOneBlock", 4096, {{0, 4096}}, {21, 98, 100}},
    {"OneByteOverABlock", 4097, {{0, 4096}, {4096, 1}}, {21, 97, 98, 100}},
    {"UnderOneBlock", 1000, {{0, 1000}}, {21, 98, 100}},
    {"TenBlocks", 40960, FullBlocks(10), {21, 28, 36, 44, 51, 59, 67, 74, 82, 90, 98, 100}},
};

class ImageBlocks : public TransferTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(ImageBlocks, GoesOutAsCheckedBlocksBetweenStartAndEnd) {
    const BlockCase& c = GetParam();
    StartDevice();
    std::vector<std::uint8_t> image = MakeImage(kImageUamc, c.size, "3.15");
    // SendImage() takes the image by non-const reference. The copy gives the expected blocks and
    // CRCs a source the transfer cannot touch, and shows afterwards that the image is unchanged.
    const std::vector<std::uint8_t> original = image;

    EXPECT_EQ(SendImage(image), kOk);

    const std::vector<SentRequest> requests = Requests();
    // One start and one end surround the blocks. This has to stop the test on a mismatch, because
    // the loop below indexes requests by block number.
    ASSERT_EQ(requests.size(), c.blocks.size() + 2);
    const SentRequest& start = requests.front();
    // 8 header bytes, then target (1), size (4) and the CRC of the whole image (2): 8 + 7 = 15.
    ASSERT_EQ(start.bytes.size(), 15u);
    EXPECT_EQ(std::vector<std::uint8_t>(start.bytes.begin(), start.bytes.begin() + 8),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x07, 0x00}));
    EXPECT_EQ(start.bytes[8], 3);  // "UAMC"
    EXPECT_EQ(start.Le32At(9), c.size);
    EXPECT_EQ(start.Le16At(13), DeviceCrc(original));
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const SentRequest& data = requests[i + 1];
        const std::vector<std::uint8_t> expected = Slice(original, c.blocks[i].offset, c.blocks[i].length);
        EXPECT_EQ(data.Code(), kDataCode);
        // The length field counts the 4-byte offset and the 2-byte CRC but not the 8-byte header.
        // A full block is a message of 4,110 bytes with length 4,102; the single byte at offset
        // 4,096 gives 15 and 7.
        EXPECT_EQ(data.bytes.size(), c.blocks[i].length + 14);
        EXPECT_EQ(data.Le16At(6), c.blocks[i].length + 6);
        EXPECT_EQ(data.Offset(), c.blocks[i].offset);
        EXPECT_EQ(data.BlockCrc(), DeviceCrc(expected));
        EXPECT_EQ(data.Block(), expected);
    }
    EXPECT_EQ(requests.back().bytes, (std::vector<std::uint8_t>{0x00, 0x03, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00}));

    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(image, original);
    EXPECT_EQ(app.link->transferActive.load(), 0);
    EXPECT_EQ(Violations(), std::vector<std::string>{});
    EXPECT_EQ(corvale->InstalledVersion(0x21), "3.15");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageBlocks, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ties an image kind to what depends on it: the target byte in the start request, the wait for the
// end reply, and where the device files the version.
struct KindCase {
    const char* name;
    ImageKind kind;
    const char* version;
    std::uint8_t target;
    std::uint32_t endTimeoutMs;
    std::uint8_t selector;  // the component's version selector on the device
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// The two AGPF subtypes share target, time-out and selector; their different version texts tell
// which image arrived.
const KindCase kKindCases[] = {
    {"Tipa", kImageTipa, "3.16", 0, 39240, 0x00},
    {"Uamc", kImageUamc, "3.16", 3, 391500, 0x21},
    {"Fwup", kImageFwup, "3.16", 2, 78480, 0x20},
    {"Fqi", kImageFqi, "3.16", 4, 235340, 0x22},
    {"AgpfSubtype2", kImageAgpf2, "42", 1, 39240, 0x01},
    {"AgpfSubtype3", kImageAgpf3, "43", 1, 39240, 0x01},
};

class ImageKinds : public TransferTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ImageKinds, TargetAndEndTimeoutFollowTheKindAndTheDeviceTakesTheVersion) {
    const KindCase& c = GetParam();
    StartDevice();
    std::vector<std::uint8_t> image = MakeImage(c.kind, 3000, c.version);

    EXPECT_EQ(SendImage(image), kOk);

    const std::vector<SentRequest> requests = Requests();
    // 3,000 bytes fit in one block, so there are exactly three exchanges and the list of waits
    // below has one entry for each.
    ASSERT_EQ(Codes(requests), (std::vector<std::uint16_t>{kStartCode, kDataCode, kEndCode}));
    EXPECT_EQ(requests[0].bytes[8], c.target);
    // Start and data wait the usual 5,000 ms; only the end wait changes with the kind.
    EXPECT_EQ(ProtocolWaits(hostClock), (std::vector<std::uint32_t>{5000, 5000, c.endTimeoutMs}));
    EXPECT_EQ(corvale->InstalledVersion(c.selector), c.version);
    EXPECT_EQ(Violations(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageKinds, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTransferTest, UamcEndWaitsLongerThanAnyOtherKindAllows) {
    StartDevice();
    // The reply comes during the host's wait for it, which is longer than the end of any other
    // kind may take; it is sent from a thread of its own started as that wait begins.
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::NoReply().InPhase(RequestPhase::End)));
    std::thread late;
    hostClock.SetWaitHook([&](std::uint32_t ms, std::size_t) {
        // The hook sees every wait of the transfer. It acts on the end wait alone, and just once,
        // since late becomes joinable when the thread is assigned.
        if (ms != 391500u || late.joinable()) return;
        late = std::thread([&] {
            virt::Response reply;
            reply.kind = virt::kWriteReply;
            reply.code = kEndCode;
            corvale->SendReports(virt::ResponseReports(reply));
        });
    });
    std::vector<std::uint8_t> image = MakeImage(kImageUamc, 2000);

    EXPECT_EQ(SendImage(image), kOk);
    // Joining a thread that never started would throw, so the test stops here if the end wait was
    // not reached.
    ASSERT_TRUE(late.joinable());
    late.join();
    // A single end request shows that the late reply was taken during the first wait and not after
    // a repeat.
    EXPECT_EQ(corvale->RequestCount(kEndCode), 1);
    EXPECT_EQ(ProtocolWaits(hostClock).back(), 391500u);
}

// A start, data or end request the device keeps refusing: the host sends it again, unchanged,
// as often as its phase allows (start 3, data and end 5 times), then gives up with the
// phase's result and sends nothing further.
struct RefusedCase {
    const char* name;
    FaultRule rule;
    ImageKind kind;
    std::uint32_t size;
    int result;
    std::uint16_t refusedCode;
    std::size_t firstRefused;  // which request of that code is refused first, from 1
    int starts;
    int blocks;
    int ends;
    std::vector<int> progress;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// In SecondBlockReadReplyKind the first block passes and the second is sent five times, giving 1 +
// 5 = 6 data requests. Progress stops at 21 + 77 * 4096 / 12288, which is 46. A refused end still
// shows 98, because that value comes before the end is answered.
const RefusedCase kRefusedCases[] = {
    {"StartReplyLengthOne", FaultRule::LengthDelta(1).InPhase(RequestPhase::Start).Always(),
     kImageFwup, 5000, kTransferRefused, kStartCode, 1, 3, 0, 0, {}},
    {"StartReadReplyKind", FaultRule::Kind(3).InPhase(RequestPhase::Start).Always(),
     kImageFwup, 5000, kTransferRefused, kStartCode, 1, 3, 0, 0, {}},
    {"StartOtherCode", FaultRule::Code(kDataCode).InPhase(RequestPhase::Start).Always(),
     kImageFwup, 5000, kTransferRefused, kStartCode, 1, 3, 0, 0, {}},
    {"StartStatusRefused", FaultRule::Status(1).InPhase(RequestPhase::Start).Always(),
     kImageFwup, 5000, kTransferRefused, kStartCode, 1, 3, 0, 0, {}},
    {"StartNoReply", FaultRule::NoReply().InPhase(RequestPhase::Start).Always(),
     kImageFwup, 5000, kTransferRefused, kStartCode, 1, 3, 0, 0, {}},
    {"SecondBlockReadReplyKind", FaultRule::Kind(3).InPhase(RequestPhase::Data).From(2),
     kImageUamc, 3 * 4096, kTransferRefused, kDataCode, 2, 1, 6, 0, {21, 46}},
    {"EndStatusRefused", FaultRule::Status(1).InPhase(RequestPhase::End).Always(),
     kImageFwup, 5000, kFinishRefused, kEndCode, 1, 1, 2, 5, {21, 84, 98}},
};

class ImageRequestRefused : public TransferTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ImageRequestRefused, IsSentAgainUnchangedUntilTheHostGivesUp) {
    const RefusedCase& c = GetParam();
    StartDevice();
    corvale->SetFaultPlan(FaultPlan{}.Add(c.rule));
    std::vector<std::uint8_t> image = MakeImage(c.kind, c.size);

    EXPECT_EQ(SendImage(image), c.result);

    EXPECT_EQ(corvale->RequestCount(kStartCode), c.starts);
    EXPECT_EQ(corvale->RequestCount(kDataCode), c.blocks);
    EXPECT_EQ(corvale->RequestCount(kEndCode), c.ends);
    const std::vector<SentRequest> refused = WithCode(Requests(), c.refusedCode);
    // Guards the index firstRefused - 1 below.
    ASSERT_GE(refused.size(), c.firstRefused);
    // Starts at the request after the first refused one. With firstRefused 2 this compares data
    // requests 3 to 6 with request 2 and leaves the accepted first block out.
    for (std::size_t i = c.firstRefused; i < refused.size(); ++i)
        EXPECT_EQ(refused[i].bytes, refused[c.firstRefused - 1].bytes) << "attempt " << i + 1;
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(app.link->transferActive.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ImageRequestRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTransferTest, StartAcceptedAtTheThirdAttemptGoesOn) {
    StartDevice();
    // The first two start replies are spoilt, which leaves just the last of the three permitted
    // attempts.
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::LengthDelta(1).InPhase(RequestPhase::Start).From(1, 2)));
    std::vector<std::uint8_t> image = MakeImage(kImageFwup, 5000);

    EXPECT_EQ(SendImage(image), kOk);
    EXPECT_EQ(corvale->RequestCount(kStartCode), 3);
    EXPECT_EQ(Violations(), std::vector<std::string>{});
}

TEST_F(ImageTransferTest, LostDataReplyIsResentWithTheSameOffsetAndCrc) {
    StartDevice();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::NoReply().InPhase(RequestPhase::Data).Nth(2)));
    std::vector<std::uint8_t> image = MakeImage(kImageUamc, 3 * 4096);

    EXPECT_EQ(SendImage(image), kOk);

    const std::vector<SentRequest> data = WithCode(Requests(), kDataCode);
    // Three blocks and one repeat. Requests 2 and 3 are the same block at offset 4,096, and the
    // transfer then goes on at 8,192.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[1].bytes, data[2].bytes);
    EXPECT_EQ(data[2].Offset(), 4096u);
    EXPECT_EQ(data[3].Offset(), 8192u);
    EXPECT_EQ(corvale->RequestCount(kEndCode), 1);
    // The repeat adds no progress value: 46 appears once, as if the first attempt had been
    // answered.
    EXPECT_EQ(progress, (std::vector<int>{21, 46, 72, 98, 100}));
    EXPECT_EQ(Violations(), std::vector<std::string>{});
}

struct BlockStatusCase {
    const char* name;
    int block;  // which of three blocks is answered with status 1
    int result;
    int endRequests;
};
void PrintTo(const BlockStatusCase& c, std::ostream* os) { *os << c.name; }

const BlockStatusCase kBlockStatusCases[] = {
    {"LastBlockFails", 3, kTransferRefused, 0},
    {"EarlierBlockIsNotLookedAt", 1, kOk, 1},
};

class ImageBlockStatus : public TransferTest, public ::testing::WithParamInterface<BlockStatusCase> {};

// The request count is 3 in both cases, so a bad block status is never answered with a repeat,
// unlike a reply of the wrong kind. On the last block it ends the transfer before the end request;
// on an earlier one it has no effect.
TEST_P(ImageBlockStatus, OnlyTheLastBlocksStatusCounts) {
    const BlockStatusCase& c = GetParam();
    StartDevice();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::BlockStatus(1).InPhase(RequestPhase::Data).Nth(c.block)));
    std::vector<std::uint8_t> image = MakeImage(kImageUamc, 3 * 4096);

    EXPECT_EQ(SendImage(image), c.result);
    EXPECT_EQ(corvale->RequestCount(kDataCode), 3);
    EXPECT_EQ(corvale->RequestCount(kEndCode), c.endRequests);
}

INSTANTIATE_TEST_SUITE_P(Status, ImageBlockStatus, ::testing::ValuesIn(kBlockStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTransferTest, UnplugDuringDataGivesMinus11WithoutLinkLostNotice) {
    StartDevice();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::Unplug().InPhase(RequestPhase::Data).Nth(2)));
    std::vector<std::uint8_t> image = MakeImage(kImageUamc, 3 * 4096);

    EXPECT_EQ(SendImage(image), kLinkStopped);

    // The request the device left at is not sent again, although a data request that is merely
    // unanswered would be.
    EXPECT_EQ(WithCode(Requests(), kDataCode).size(), 2u);
    // The window is the main message target, so a link-lost notice would have been recorded here.
    // The caller learns of the loss from the result alone.
    EXPECT_EQ(window.Only(WM_DEVICE_NOTIFY).size(), 0u);
    EXPECT_EQ(app.link->transferActive.load(), 0);
    EXPECT_EQ(progress, (std::vector<int>{21, 46}));
}

// The device restarts to install the image as soon as it has answered the end request: the
// link stops while the host still waits in the end phase. Only an accepted end reply that came
// before the stop writes the image; anything else ends with the stopped link, without retries.
struct EndThenLeaveCase {
    const char* name;
    std::optional<virt::Response> reply;  // sent before the device leaves
    int result;
    std::vector<int> progress;
};
void PrintTo(const EndThenLeaveCase& c, std::ostream* os) { *os << c.name; }

// Passing another code builds a reply that is well formed and accepted by status, but does not
// belong to the end request.
virt::Response EndReply(std::uint8_t status, std::uint16_t code = kEndCode) {
    virt::Response reply;
    reply.kind = virt::kWriteReply;
    reply.code = code;
    reply.status = status;
    return reply;
}

// The value 100 goes with kOk only. In the other cases progress stays at 98, where the last block
// left it.
const EndThenLeaveCase kEndThenLeaveCases[] = {
    {"AcceptedReply", EndReply(0), kOk, {21, 98, 100}},
    {"RefusedReply", EndReply(1), kLinkStopped, {21, 98}},
    {"ReplyToAnotherCode", EndReply(0, kDataCode), kLinkStopped, {21, 98}},
    {"NoReply", std::nullopt, kLinkStopped, {21, 98}},
};

class ImageEndThenLeave : public TransferTest, public ::testing::WithParamInterface<EndThenLeaveCase> {};

TEST_P(ImageEndThenLeave, OnlyAnAcceptedEndReplyWritesTheImage) {
    const EndThenLeaveCase& c = GetParam();
    StartDevice();
    corvale->SetFaultPlan(FaultPlan{}.Add(FaultRule::NoReply().InPhase(RequestPhase::End)));
    ReportLink& link = *app.link;
    bool left = false;
    // As the host begins to wait for the end reply (FWUP: 78,480 ms): the reply, once the link
    // has taken it, then the device leaves and the link stops.
    hostClock.SetWaitHook([&](std::uint32_t ms, std::size_t) {
        if (ms != 78480u || left) return;
        left = true;
        // Clears a signal left by the start or data replies; otherwise the wait below could return
        // before the end reply has arrived.
        link.responseEvent.Reset();
        if (c.reply) {
            corvale->SendReports(virt::ResponseReports(*c.reply));
            // Waiting for the link to take the reply fixes the order: unplugging earlier could let
            // the stop overtake it. A failed ASSERT leaves only the hook, not the test.
            ASSERT_TRUE(link.responseEvent.WaitFor(kDeadline));
            link.responseEvent.Reset();
        }
        corvale->Unplug();
        // The stop signals the same event as a reply, which is why it was reset in between. When
        // the hook returns, both have happened before the host starts its own wait.
        ASSERT_TRUE(link.responseEvent.WaitFor(kDeadline));
        ASSERT_EQ(link.stopRequested.load(), 1);
    });
    std::vector<std::uint8_t> image = MakeImage(kImageFwup, 3000);

    EXPECT_EQ(SendImage(image), c.result);
    // The hook refers to locals of this test, while the clock lives on in the fixture, so it is
    // removed here.
    hostClock.SetWaitHook({});
    // Shows that the 78,480 ms wait was reached; a changed time-out would otherwise leave the hook
    // idle without notice.
    EXPECT_TRUE(left);
    EXPECT_EQ(corvale->RequestCount(kEndCode), 1);
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(window.Only(WM_DEVICE_NOTIFY).size(), 0u);
    EXPECT_EQ(link.transferActive.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, ImageEndThenLeave, ::testing::ValuesIn(kEndThenLeaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CheckCase {
    const char* name;
    std::vector<std::uint8_t> image;
    int result;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Uses the maker directly, because the fixture's MakeImage() has no way to ask for a defect.
std::vector<std::uint8_t> WithDefect(maker::Defect defect) {
    maker::ImageSpec spec;
    spec.kind = kImageFwup;
    spec.size = 5000;
    spec.defect = defect;
    return maker::MakeImage(spec);
}

std::vector<CheckCase> CheckCases() {
    std::vector<std::uint8_t> unknown(5000, 0x5A);
    return {
        {"NotAnImage", unknown, kImageNotRecognised},
        {"WrongCheckValue", WithDefect(maker::Defect::kWrongCheckValue), kImageCheckFailed},
        {"CorruptBody", WithDefect(maker::Defect::kCorruptBody), kImageCheckFailed},
    };
}

class ImageRejected : public TransferTest, public ::testing::WithParamInterface<CheckCase> {};

// The image is checked before the first request, so a rejected one leaves no traffic and not even
// the progress value 21.
TEST_P(ImageRejected, NothingIsSentAndTheBytesStay) {
    StartDevice();
    std::vector<std::uint8_t> image = GetParam().image;
    // With an empty image the case would no longer exercise the defect it is named after.
    ASSERT_FALSE(image.empty());

    EXPECT_EQ(SendImage(image), GetParam().result);
    EXPECT_EQ(image, GetParam().image);
    EXPECT_EQ(Requests().size(), 0u);
    EXPECT_EQ(progress, std::vector<int>{});
    EXPECT_EQ(app.link->transferActive.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Checks, ImageRejected, ::testing::ValuesIn(CheckCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTransferTest, WithoutParameterBlockNothingIsSent) {
    StartDevice();
    // The commands are called directly because SendImage() and SendModule() always supply a block.
    EXPECT_EQ(FirmwareImageCommand(*app.link, nullptr), kBadParams);
    EXPECT_EQ(ModuleImageCommand(*app.link, nullptr), kBadParams);
    EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(ImageTransferTest, DefaultPackageGoesThroughWhole) {
    StartDevice();
    CheckedPackage package = CheckedPackage::Check(maker::MakeDefaultPackage());
    ASSERT_TRUE(package.Accepted());

    for (ImageKind kind : {kImageUamc, kImageFwup}) {
        SCOPED_TRACE(kind);
        // Package slots are indexed by the numeric value of the image kind.
        const auto slot = static_cast<std::size_t>(kind);
        ASSERT_TRUE(package.Slots()[slot].IsFilled());
        // The fixture's list keeps growing from one transfer to the next; clearing it makes the
        // final 100 belong to this image.
        progress.clear();
        CommandScope scope(app);
        SetImageTransfer(scope.params(), package.Image(slot), package.Slots()[slot].size, &RecordProgress, this);
        EXPECT_EQ(scope.Execute(138), kOk);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
    }
    EXPECT_EQ(corvale->InstalledVersion(0x21), maker::kDefaultVersionText);
    EXPECT_EQ(corvale->InstalledVersion(0x20), maker::kDefaultVersionText);
    // The device counts over both transfers, so the sum of 741 blocks also shows that none was
    // sent twice.
    EXPECT_EQ(corvale->RequestCount(kDataCode), 670 + 71);
    EXPECT_EQ(Violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvale::transfer_test
