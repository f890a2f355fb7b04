/*
 * Drives the simulated device through image transfers and checks its status bytes, installed
 * versions, requested waits and recorded violations. Helpers build an image, then wrap it in a
 * start request (0x0900), data blocks (0x0901) and an end request (0x0903), an order the device
 * enforces and accepts in update mode. Module images take a parallel path through 0x0D08, 0x0D09
 * and 0x0D0B, where an apply is answered twice: by a reply and by a later notification. Device
 * tests that loop over a table start the model again for each case, so a case is judged on its own
 * violations and versions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "corvale_test_host.h"
#include "virtual/corvale/crc16_genibus.h"
#include "virtual/corvale/device_status.h"
#include "virtual/corvale/image_version.h"

namespace corvale::virt::test {
namespace {

// Writes the low byte first, so 10000 (0x2710) is stored as 10 27 00 00. The index is not checked:
// at + 4 must not exceed the vector's size.
void PutLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The pattern depends on the index alone, so an image built twice has the same bytes and CRC; it
// begins 0, 17, 33. It repeats every 2048 bytes, since 2048 * 131 / 8 is a multiple of 256, so
// full blocks of plain filler are equal to each other.
std::vector<std::uint8_t> Filler(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) >> 3);
    return bytes;
}

// "UAMC", "FWUP" and "FQI " images: mark at 64, version text at 68, size at 96.
std::vector<std::uint8_t> OffsetImage(const char* mark, const char* version, std::size_t size) {
    // The size field fills bytes 96 to 99, so size must be at least 100. Mark and version are
    // copied as exactly four bytes without a terminator, which is why a short number is padded, as
    // in "0012".
    std::vector<std::uint8_t> image = Filler(size);
    std::memcpy(&image[64], mark, 4);
    std::memcpy(&image[68], version, 4);
    PutLe32(image, 96, static_cast<std::uint32_t>(size));
    return image;
}

// The length field at 8 counts what follows the first 12 bytes, so 700 is stored as 688; a size
// below 12 would wrap around. The version is a single byte with one decimal digit in each half:
// 0x25 reads back as "25".
std::vector<std::uint8_t> AgpfImage(std::uint8_t bcdVersion, std::size_t size) {
    std::vector<std::uint8_t> image = Filler(size);
    std::memcpy(&image[0], "AGPF", 4);
    image[4] = bcdVersion;
    image[7] = 2;
    PutLe32(image, 8, static_cast<std::uint32_t>(size - 12));
    return image;
}

// "TIPA": identification block 0x01 "KWD" at M, 00 40 00 C0 at Q = M + 4, "MON1" at Q + 72,
// the version at Q + 76 and "2" at Q + 80.
std::vector<std::uint8_t> TipaImage(const char* version, std::size_t size) {
    // The background value 0x11 occurs in none of the marks, so only the block written at M can
    // match as an identification block.
    std::vector<std::uint8_t> image(size, 0x11);
    std::memcpy(&image[0], "TIPA", 4);
    // With M at 300, Q is 304, "MON1" starts at 376, the version at 380, and the "2" sits at 384.
    // The image must therefore have at least 385 bytes.
    const std::size_t m = 300;
    const std::uint8_t block[] = {0x01, 'K', 'W', 'D', 0x00, 0x40, 0x00, 0xC0};
    std::memcpy(&image[m], block, sizeof block);
    const std::size_t q = m + 4;
    std::memcpy(&image[q + 72], "MON1", 4);
    std::memcpy(&image[q + 76], version, 4);
    image[q + 80] = '2';
    return image;
}

// The second argument sets the field's width, and bits above it are dropped: Le(5000, 4) gives 88
// 13 00 00, while Le(5000, 2) gives 88 13.
std::vector<std::uint8_t> Le(std::uint32_t value, int bytes) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::uint16_t Crc(const std::vector<std::uint8_t>& bytes) { return DeviceCrc16(bytes.data(), bytes.size()); }

std::vector<std::uint8_t> StartRequest(std::uint8_t target, const std::vector<std::uint8_t>& image) {
    // The payload has seven bytes: the target, the size in four and the CRC of the whole image in
    // two. The braces around target make a vector holding that one byte, not a vector of that
    // length. Size and CRC are what the end request is judged against, so a test can announce one
    // image and send another.
    return Request(kWrite, 0x0900, 0,
                   Join({{target}, Le(static_cast<std::uint32_t>(image.size()), 4), Le(Crc(image), 2)}));
}

// The end is clamped to the image, so the last block comes out short: offset 4096 of a 6000-byte
// image yields 1904 bytes. The offset itself is not clamped and must not lie beyond the image's
// end.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& image, std::size_t offset, std::size_t length) {
    return {image.begin() + static_cast<std::ptrdiff_t>(offset),
            image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), offset + length))};
}

class VirtualCorvaleTransfer : public ModelTest {
protected:
    // A missing reply turns into 0xEE, so the comparison in the calling test fails instead of an
    // empty optional being dereferenced.
    std::uint8_t Status(const std::vector<std::uint8_t>& request) {
        const auto reply = Ask(request);
        return reply ? reply->Status() : 0xEE;
    }
    // The verdict on a data block travels as a one-byte payload, apart from the reply's own
    // status. The length is checked first because an empty payload has no byte 0; a reply of
    // another length counts as no verdict and gives 0xEE.
    std::uint8_t BlockStatus(const std::vector<std::uint8_t>& request) {
        const auto reply = Ask(request);
        return reply && reply->Length() == 1 ? reply->Payload()[0] : 0xEE;
    }
    // Start, every block of 4096 bytes, end; the end's status.
    std::uint8_t SendImage(std::uint8_t target, const std::vector<std::uint8_t>& image) {
        // The checks here are EXPECT, because ASSERT cannot be used in a function that returns a
        // value. A refused start or block is thus recorded as a failure while the sending goes on
        // to the end request.
        EXPECT_EQ(Status(StartRequest(target, image)), kStatusOk);
        for (std::size_t offset = 0; offset < image.size(); offset += 4096) {
            EXPECT_EQ(BlockStatus(DataRequest(0x0901, static_cast<std::uint32_t>(offset), Slice(image, offset, 4096))),
                      kBlockGood);
        }
        return Status(Request(kWrite, 0x0903, 0));
    }
    std::string VersionRead(std::uint8_t selector) {
        const auto reply = Ask(Request(kRead, 0x0006, selector));
        if (!reply) return "(no reply)";
        // The text ends at the first zero byte, or at the end of the payload if there is none.
        // Holding the payload in p makes all three iterators belong to the same vector.
        const std::vector<std::uint8_t> p = reply->Payload();
        return std::string(p.begin(), std::find(p.begin(), p.end(), 0));
    }
};

TEST_F(VirtualCorvaleTransfer, ASuccessfulTransferChangesTheVersionRead) {
    VirtualCorvaleConfig config;
    config.startMode = DeviceMode::Update;
    config.endPhaseMs = 4000;
    Start(config);
    EXPECT_EQ(VersionRead(0x21), "3.12");
    // 10000 bytes make three blocks of 4096, 4096 and 1808 bytes, which is the request count
    // checked at the end.
    const auto image = OffsetImage("UAMC", "3.14", 10000);
    EXPECT_EQ(SendImage(3, image), kStatusOk);
    EXPECT_EQ(VersionRead(0x21), "3.14");
    // Selector 0x20 belongs to another target, so its version must stay at the starting value.
    EXPECT_EQ(VersionRead(0x20), "3.12");
    EXPECT_EQ(model->InstalledVersion(0x21), "3.14");
    // The clock records the waits that were asked for, so the end phase is checked by finding 4000
    // among them, not by measuring elapsed time.
    const std::vector<std::uint32_t> waits = clock.WaitRequests();
    EXPECT_NE(std::find(waits.begin(), waits.end(), 4000u), waits.end()) << "the end phase takes its time";
    EXPECT_EQ(model->Violations(), std::vector<std::string>{});
    EXPECT_EQ(model->RequestCount(0x0901), 3);
}

TEST_F(VirtualCorvaleTransfer, EachTargetInstallsItsComponentsVersion) {
    struct Case {
        std::uint8_t target;
        std::vector<std::uint8_t> image;
        std::uint8_t selector;
        std::string version;
    };
    // The sizes also vary the block count: 4096 fills exactly one block, 300 and 700 fit in a
    // short one, 5000 needs two and 9000 needs three.
    const Case cases[] = {
        {3, OffsetImage("UAMC", "3.14", 5000), 0x21, "3.14"},
        {2, OffsetImage("FWUP", "3.15", 4096), 0x20, "3.15"},
        {4, OffsetImage("FQI ", "0012", 300), 0x22, "0012"},
        {1, AgpfImage(0x25, 700), 0x01, "25"},
        {0, TipaImage("4.01", 9000), 0x00, "4.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        StartInUpdateMode();
        EXPECT_EQ(SendImage(c.target, c.image), kStatusOk);
        EXPECT_EQ(VersionRead(c.selector), c.version);
        // Goes through the selectors of all five targets, so an image installed under the wrong
        // component is caught as well as one not installed.
        for (std::uint8_t other : {0x00, 0x01, 0x20, 0x21, 0x22}) {
            if (other != c.selector) {
                EXPECT_EQ(model->InstalledVersion(other), "3.12");
            }
        }
        EXPECT_EQ(model->Violations(), std::vector<std::string>{});
    }
}

TEST_F(VirtualCorvaleTransfer, AWrongBlockCrcIsAnsweredWithANonZeroStatusAndTheRetryIsTaken) {
    StartInUpdateMode();
    const auto image = OffsetImage("FWUP", "3.14", 6000);
    ASSERT_EQ(Status(StartRequest(2, image)), kStatusOk);
    const auto first = Slice(image, 0, 4096);
    // Flipping the lowest bit of the right CRC guarantees a mismatch while the data stays intact.
    // The refused block must not advance the transfer, or the retry at offset 0 below would be out
    // of order.
    EXPECT_EQ(BlockStatus(DataRequest(0x0901, 0, first, static_cast<std::uint16_t>(Crc(first) ^ 1))), kBlockCrcMismatch);
    ASSERT_EQ(model->Violations().size(), 1u);
    EXPECT_NE(model->Violations()[0].find("CRC"), std::string::npos);
    EXPECT_EQ(BlockStatus(DataRequest(0x0901, 0, first)), kBlockGood);
    // A block repeated at the same offset (its reply was lost) is a retry, not a gap.
    EXPECT_EQ(BlockStatus(DataRequest(0x0901, 0, first)), kBlockGood);
    EXPECT_EQ(BlockStatus(DataRequest(0x0901, 4096, Slice(image, 4096, 4096))), kBlockGood);
    // The end succeeds only if the repeated block was counted once: 4096 + 1904 gives the
    // announced 6000 bytes, and the CRC of the whole image must match.
    EXPECT_EQ(Status(Request(kWrite, 0x0903, 0)), kStatusOk);
    EXPECT_EQ(model->InstalledVersion(0x20), "3.14");
    // Still the one violation from the wrong CRC: neither the retry nor the repeat adds another.
    EXPECT_EQ(model->Violations().size(), 1u);
}

TEST_F(VirtualCorvaleTransfer, RefusesBlocksThatDoNotFollowEachOther) {
    struct Case {
        const char* name;
        std::uint32_t offset;
        std::size_t length;
        std::uint8_t status;
        const char* violation;  // null: none
    };
    // With 4096 of 6000 bytes taken, the next block must start at 4096 or repeat offset 0. A block
    // at 4096 with 4096 bytes would end at 8192, past the size. The oversized block would pass the
    // size too, yet is reported for its length, so the length check comes first.
    const Case cases[] = {
        {"gap", 4096 + 1, 100, kBlockOutOfOrder, "data block out of order: expected offset 4096"},
        {"repeat of the last block", 0, 4096, kBlockGood, nullptr},  // a retry replaces it
        {"overlap", 100, 100, kBlockOutOfOrder, "data block out of order: expected offset 4096"},
        {"past the size", 4096, 4096, kBlockBeyondSize, "data block reaches past the announced 6000 bytes"},
        {"empty", 4096, 0, kBlockBadLength, "data block of 0 bytes"},
        {"oversized", 4096, 4097, kBlockBadLength, "data block of 4097 bytes"},
    };
    const auto image = Filler(6000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartInUpdateMode();
        ASSERT_EQ(Status(StartRequest(3, image)), kStatusOk);
        ASSERT_EQ(BlockStatus(DataRequest(0x0901, 0, Slice(image, 0, 4096))), kBlockGood);
        // The bytes differ from those of the first block, so the repeat case shows that a retry is
        // recognised by its offset and may carry other data.
        std::vector<std::uint8_t> block(c.length, 0x42);
        EXPECT_EQ(BlockStatus(DataRequest(0x0901, c.offset, block)), c.status);
        if (c.violation) {
            EXPECT_TRUE(OneViolation(model->Violations(), c.violation));
        } else {
            EXPECT_EQ(model->Violations(), std::vector<std::string>{});
        }
    }
}

TEST_F(VirtualCorvaleTransfer, AnImageThatDisagreesWithItsStartIsNotInstalled) {
    struct Case {
        const char* name;
        std::uint8_t target;
        std::vector<std::uint8_t> announced;  // what the start request describes
        std::vector<std::uint8_t> sent;
        const char* violation;
    };
    const auto image = OffsetImage("UAMC", "3.14", 5000);
    auto corrupted = image;
    // Byte 4500 lies in the second block. That block is sent with a CRC matching its changed bytes
    // and is accepted, which leaves the CRC over the whole image to reveal the difference.
    corrupted[4500] ^= 0xFF;
    const Case cases[] = {
        {"whole CRC differs", 3, image, corrupted, "end request: the received image has CRC"},
        {"shorter than announced", 3, image, Slice(image, 0, 4096), "end request after 4096 of 5000 announced bytes"},
        {"mark of another target", 2, image, image, "end request: the image does not carry the mark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartInUpdateMode();
        ASSERT_EQ(Status(StartRequest(c.target, c.announced)), kStatusOk);
        for (std::size_t offset = 0; offset < c.sent.size(); offset += 4096) {
            ASSERT_EQ(BlockStatus(DataRequest(0x0901, static_cast<std::uint32_t>(offset), Slice(c.sent, offset, 4096))),
                      kBlockGood);
        }
        EXPECT_EQ(Status(Request(kWrite, 0x0903, 0)), kStatusImageRejected);
        // A repeated end gets the same answer.
        EXPECT_EQ(Status(Request(kWrite, 0x0903, 0)), kStatusImageRejected);
        // Both selectors are checked because the cases address targets 3 and 2, and the "UAMC"
        // image must not end up under either.
        EXPECT_EQ(model->InstalledVersion(0x21), "3.12");
        EXPECT_EQ(model->InstalledVersion(0x20), "3.12");
        EXPECT_TRUE(OneViolation(model->Violations(), c.violation));
    }
}

TEST_F(VirtualCorvaleTransfer, RefusesTransfersItCannotTake) {
    struct Case {
        const char* name;
        DeviceMode mode;
        std::vector<std::uint8_t> request;
        std::uint8_t status;
        const char* violation;
    };
    const auto image = OffsetImage("UAMC", "3.14", 5000);
    // The requests are plain bytes built before any device runs, so the table can hold them. In
    // normal mode even a data block is refused in the reply's status, whereas in update mode a
    // block without a start gets its refusal in the block status.
    const Case cases[] = {
        {"start in normal mode", DeviceMode::Normal, StartRequest(3, image), kStatusRefused,
         "transfer request 0x0900 while the device is in normal mode"},
        {"data in normal mode", DeviceMode::Normal, DataRequest(0x0901, 0, Slice(image, 0, 10)), kStatusRefused,
         "transfer request 0x0901 while the device is in normal mode"},
        {"unknown target", DeviceMode::Update, StartRequest(9, image), kStatusBadStart,
         "start request with unknown target byte 9"},
        {"size 0", DeviceMode::Update, StartRequest(3, {}), kStatusBadStart, "image start request announces 0 bytes"},
        {"end without start", DeviceMode::Update, Request(kWrite, 0x0903, 0), kStatusRefused,
         "end request without a started image transfer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCorvaleConfig config;
        config.startMode = c.mode;
        Start(config);
        EXPECT_EQ(Status(c.request), c.status);
        EXPECT_TRUE(OneViolation(model->Violations(), c.violation));
    }
    // A data block without a start is refused in the block status.
    StartInUpdateMode();
    EXPECT_EQ(BlockStatus(DataRequest(0x0901, 0, Slice(image, 0, 10))), kBlockNoTransfer);
}

TEST_F(VirtualCorvaleTransfer, ModuleImagesAnswerEachApplyWithACompletionNotification) {
    VirtualCorvaleConfig config;
    config.startMode = DeviceMode::Update;
    config.applyMs = 700;
    Start(config);
    const auto payload = Filler(5000);
    // The module start carries no target byte, just the size and the CRC, six bytes in all.
    ASSERT_EQ(Status(Request(kWrite, 0x0D08, 0, Join({Le(5000, 4), Le(Crc(payload), 2)}))), kStatusOk);
    ASSERT_EQ(BlockStatus(DataRequest(0x0D09, 0, Slice(payload, 0, 4096))), kBlockGood);
    ASSERT_EQ(BlockStatus(DataRequest(0x0D09, 4096, Slice(payload, 4096, 4096))), kBlockGood);
    for (std::uint8_t step : {3, 7}) {
        // The step number travels in the request's selector field. The write reply is empty and
        // says nothing of the outcome; the notification must be taken from the host before the
        // next step, or it would still be queued when that step is checked.
        const auto reply = Ask(Request(kWrite, 0x0D0B, step));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Kind(), kWriteReply);
        EXPECT_EQ(reply->Length(), 0u);
        const auto completion = host.Next();
        ASSERT_TRUE(completion);
        // Comparing as int makes a failure print numbers instead of characters.
        EXPECT_EQ((std::vector<int>{completion->report[0], completion->report[1], completion->report[2]}),
                  (std::vector<int>{0x90, 4, kApplyDone}));
    }
    EXPECT_EQ(model->AppliedSteps(), (std::vector<std::uint8_t>{3, 7}));
    const std::vector<std::uint32_t> waits = clock.WaitRequests();
    // Exactly two waits of 700 ms, one for each apply.
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 700u), 2);
    EXPECT_EQ(model->Violations(), std::vector<std::string>{});
}

TEST_F(VirtualCorvaleTransfer, ApplyWithoutAVerifiedModuleReportsAFailedCompletion) {
    StartInUpdateMode();
    // The request still gets its ordinary reply. The failure shows only in the notification, where
    // byte 1 is 4 as on success and byte 2 holds the result.
    ASSERT_TRUE(Ask(Request(kWrite, 0x0D0B, 1)));
    const auto completion = host.Next();
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->report[1], 4);
    EXPECT_EQ(completion->report[2], kApplyNothingVerified);
    EXPECT_TRUE(OneViolation(model->Violations(), "apply request (step 1) without a module transfer"));
}

TEST(VirtualCorvaleImageVersion, RejectsImagesTooShortOrWithoutTheirMark) {
    const auto uamc = OffsetImage("UAMC", "3.14", 200);
    EXPECT_EQ(ImageVersionText(3, uamc.data(), uamc.size()), "3.14");
    // 99 bytes cut off the last byte of the size field at 96 to 99.
    EXPECT_EQ(ImageVersionText(3, uamc.data(), 99), std::nullopt);
    EXPECT_EQ(ImageVersionText(4, uamc.data(), uamc.size()), std::nullopt);
    EXPECT_EQ(ImageVersionText(7, uamc.data(), uamc.size()), std::nullopt);
    auto tipa = TipaImage("1.23", 500);
    EXPECT_EQ(ImageVersionText(0, tipa.data(), tipa.size()), "1.23");
    // The identification block must end inside the image.
    EXPECT_EQ(ImageVersionText(0, tipa.data(), 300 + 4 + 80), std::nullopt);
    tipa[300 + 4 + 80] = '3';
    EXPECT_EQ(ImageVersionText(0, tipa.data(), tipa.size()), std::nullopt);
    const auto agpf = AgpfImage(0x31, 20);
    EXPECT_EQ(ImageVersionText(1, agpf.data(), agpf.size()), "31");
    // One byte less than the 12 that the mark, version and length field take up.
    EXPECT_EQ(ImageVersionText(1, agpf.data(), 11), std::nullopt);
}

using VirtualCorvalePowerLoss = VirtualCorvaleTransfer;

// After a power loss the device leaves, comes back once, and has nothing else to say.
void ExpectRestartUnder(CaptureHost& host, std::uint16_t productId) {
    // Events are read in order, so the caller must have consumed earlier ones. A failed ASSERT
    // leaves only this helper and the calling test runs on; that nothing follows the attach is for
    // the caller to check with Silent().
    const auto leave = host.Next();
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->type, HostEvent::Type::Detach);
    const auto back = host.Next();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, HostEvent::Type::Attach);
    EXPECT_EQ(back->productId, productId);
}

TEST_F(VirtualCorvalePowerLoss, RestartsInUpdateModeOnlyWhileAnImageIsHalfWritten) {
    const auto image = OffsetImage("UAMC", "3.14", 10000);
    // Leaves 4096 of 10000 bytes written and no end request sent, the state that must bring the
    // device back in update mode.
    auto halfWritten = [&] {
        ASSERT_EQ(Status(StartRequest(3, image)), kStatusOk);
        ASSERT_EQ(BlockStatus(DataRequest(0x0901, 0, Slice(image, 0, 4096))), kBlockGood);
    };
    struct Case {
        const char* name;
        DeviceMode start;
        std::function<void()> before;
        DeviceMode restartsIn;
        const char* uamcVersion;
    };
    // A refused start writes nothing and so does not count as half-written, while unplugging does
    // not clear the state. In the last case a new start begins again at offset 0, and its
    // completed end clears what the first transfer left behind.
    const Case cases[] = {
        {"normal mode, idle", DeviceMode::Normal, [] {}, DeviceMode::Normal, "3.12"},
        {"update mode, nothing written", DeviceMode::Update, [] {}, DeviceMode::Normal, "3.12"},
        {"update mode, a start refused", DeviceMode::Update,
         [&] { ASSERT_EQ(Status(StartRequest(9, image)), kStatusBadStart); }, DeviceMode::Normal, "3.12"},
        {"image half-written", DeviceMode::Update, halfWritten, DeviceMode::Update, "3.12"},
        {"image half-written, then unplugged and plugged in", DeviceMode::Update,
         [&] {
             halfWritten();
             model->Unplug();
             model->PlugIn();
         },
         DeviceMode::Update, "3.12"},
        {"image installed", DeviceMode::Update, [&] { ASSERT_EQ(SendImage(3, image), kStatusOk); },
         DeviceMode::Normal, "3.14"},
        {"image installed after a half-written one", DeviceMode::Update,
         [&] {
             halfWritten();
             ASSERT_EQ(SendImage(3, image), kStatusOk);
         },
         DeviceMode::Normal, "3.14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCorvaleConfig config;
        config.startMode = c.start;
        Start(config);
        c.before();
        // The device must be idle before the queue is drained, or a late event could arrive
        // afterwards. Without the drain, the detach and attach from the unplugging case would be
        // mistaken for the restart.
        ASSERT_TRUE(model->WaitUntilIdle(std::chrono::duration_cast<std::chrono::milliseconds>(kEventWait)));
        Drain();
        model->PowerCycle();
        ExpectRestartUnder(host, c.restartsIn == DeviceMode::Update ? kDeviceUpdateProductId : kDeviceNormalProductId);
        EXPECT_TRUE(Silent());
        EXPECT_EQ(model->Mode(), c.restartsIn);
        EXPECT_TRUE(model->Attached());
        EXPECT_EQ(model->InstalledVersion(0x21), c.uamcVersion);
    }
}

TEST_F(VirtualCorvalePowerLoss, ForgetsTheReplyItWasWorkingOn) {
    VirtualCorvaleConfig config;
    config.startMode = DeviceMode::Update;
    config.endPhaseMs = 4000;
    Start(config);
    const auto image = OffsetImage("FWUP", "3.14", 6000);
    ASSERT_EQ(Status(StartRequest(2, image)), kStatusOk);
    ASSERT_EQ(BlockStatus(DataRequest(0x0901, 0, Slice(image, 0, 4096))), kBlockGood);
    ASSERT_EQ(BlockStatus(DataRequest(0x0901, 4096, Slice(image, 4096, 4096))), kBlockGood);
    // Written without waiting for the reply, so the power goes while the end phase of 4000 ms is
    // still to be answered. Silent() below then shows that the reply never arrives.
    Write(*model, Request(kWrite, 0x0903, 0));
    model->PowerCycle();
    // The end took effect before the power went: the image is installed.
    ExpectRestartUnder(host, kDeviceNormalProductId);
    EXPECT_TRUE(Silent());
    EXPECT_EQ(model->InstalledVersion(0x20), "3.14");
}

TEST_F(VirtualCorvalePowerLoss, DuringAModeSwitchRestartComesBackOnceInNormalMode) {
    VirtualCorvaleConfig config;
    // Long enough for the power to go before the planned return, on a loaded machine too.
    config.reEnumerationDelayMs = 50000;
    Start(config);
    Write(*model, Request(kWrite, 0x0001, 0));
    // The reply and the detach are taken first, so the power goes while the device is off the bus
    // with its return still planned.
    ASSERT_TRUE(NextReply(host));
    const auto leave = host.Next();
    ASSERT_TRUE(leave);
    ASSERT_EQ(leave->type, HostEvent::Type::Detach);
    model->PowerCycle();
    const auto back = host.Next();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, HostEvent::Type::Attach);
    EXPECT_EQ(back->productId, kDeviceNormalProductId);
    // The planned return must be dropped, or a second attach would follow the one from the power
    // cycle.
    EXPECT_TRUE(Silent());
    EXPECT_EQ(model->Mode(), DeviceMode::Normal);
}

}  // namespace
}  // namespace corvale::virt::test
