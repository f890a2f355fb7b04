#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "link/framing/report_link.h"
#include "base/result_codes.h"
#include "tests/support/response_cuts.h"
#include "tests/support/scaled_clock.h"
#include "virtual/bus/virtual_hid_bus.h"

// ReportLink over the virtual bus, against a device that answers each request with reports
// the test scripts, so every framing case can be produced exactly.
namespace corvale {
namespace {

using namespace std::chrono_literals;
using Report = std::array<std::uint8_t, kReportDataLength>;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kEventDeadline = 10s;
constexpr std::uint8_t kSentinel = 0xEE;  // value of the notification that marks "all handled"

Report MakeReport(std::uint8_t type, const Bytes& payload = {}) {
    Report r{};
    r[0] = type;
    if (!payload.empty()) std::memcpy(r.data() + 1, payload.data(), std::min<std::size_t>(payload.size(), 63));
    return r;
}

// A response header (kind, code, argument 0, status, detail, length) followed by `data`.
Bytes ResponseMessage(std::uint16_t code, std::uint16_t length, std::uint8_t status = 0, std::uint8_t detail = 0) {
    Bytes m = {3, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8), 0, status, detail,
               static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    for (unsigned i = 0; i < length; ++i) m.push_back(static_cast<std::uint8_t>(0x20 + i % 90));
    return m;
}

// Cuts a message into reports of the given types: the first takes bytes 0-62, and so on.
std::vector<Report> Cut(const Bytes& message, std::uint8_t first, std::uint8_t middle, std::uint8_t last) {
    std::vector<Report> reports;
    for (std::size_t at = 0; at == 0 || at < message.size(); at += 63) {
        Bytes part(message.begin() + static_cast<std::ptrdiff_t>(at),
                   message.begin() + static_cast<std::ptrdiff_t>(std::min(message.size(), at + 63)));
        reports.push_back(MakeReport(middle, part));
    }
    reports.front()[0] = first;
    if (reports.size() > 1) reports.back()[0] = last;
    return reports;
}

// Answers every report of type 0x80 (or of the type a batch names) with the next scripted
// batch of input reports (none once the script is used up), running the batch's action first
// on the writer's thread, and records every output report.
class ScriptedDevice : public virt::DeviceModel {
public:
    void Bind(virt::DeviceHost& host) { host_ = &host; }
    void Script(std::vector<Report> reports, std::uint8_t trigger = 0x80, std::function<void()> action = {}) {
        std::lock_guard lock(mutex_);
        script_.push_back({trigger, std::move(reports), std::move(action)});
    }
    void OnOutputReport(const std::uint8_t* data) override {
        Batch batch;
        {
            std::lock_guard lock(mutex_);
            received_.emplace_back();
            std::memcpy(received_.back().data(), data, kReportDataLength);
            if (script_.empty() || data[0] != script_.front().trigger) return;
            batch = std::move(script_.front());
            script_.pop_front();
        }
        if (batch.action) batch.action();
        for (const Report& r : batch.reports) host_->SendInputReport(r.data());
    }
    std::vector<Report> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    struct Batch {
        std::uint8_t trigger = 0x80;
        std::vector<Report> reports;
        std::function<void()> action;
    };
    virt::DeviceHost* host_ = nullptr;
    std::mutex mutex_;
    std::deque<Batch> script_;
    std::vector<Report> received_;
};

// What the link handed to its callbacks, in order.
struct Delivered {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> notifications;
    std::vector<std::tuple<int, std::string, int>> texts;

    template <typename Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kEventDeadline, pred);
    }
};
Delivered* delivered = nullptr;

void RecordNotification(int kind, int value) {
    std::lock_guard lock(delivered->mutex);
    delivered->notifications.emplace_back(kind, value);
    delivered->changed.notify_all();
}

void RecordText(int code, const char* text, int length) {
    std::lock_guard lock(delivered->mutex);
    delivered->texts.emplace_back(code, std::string(text), length);
    delivered->changed.notify_all();
}

class ReportLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        delivered = &record;
        virt::VirtualDeviceConfig config;
        config.inputQueueLimit = 4096;  // room for the longest response sent at once
        device = &bus.AddDevice(config, &scripted);
        scripted.Bind(*device);
        ASSERT_NE(link.port.Open(kCorvaleVendorId, kProductIdNormal, kReportDataLength, kReportDataLength, 0), nullptr);
        link.notifyCallback.store(&RecordNotification);
        link.textCallback.store(&RecordText);
        ASSERT_TRUE(link.StartReceiving());
    }
    void TearDown() override {
        link.Teardown();
        delivered = nullptr;
    }

    int Send(const Bytes& request, unsigned timeoutMs = 5000) {
        return link.SendRequest(request.data(), static_cast<unsigned>(request.size()), timeoutMs);
    }
    static Bytes Request(std::size_t length) {
        Bytes r(length);
        for (std::size_t i = 0; i < length; ++i) r[i] = static_cast<std::uint8_t>(i % 251 + 1);
        return r;
    }

    // Delivers `reports` unasked and waits until the receive thread has handled them: a
    // kind-1 notification sent behind them comes back (and is then forgotten).
    void InjectAndSettle(const std::vector<Report>& reports) {
        for (const Report& r : reports) device->SendInputReport(r.data());
        device->SendInputReport(MakeReport(0x90, {1, kSentinel}).data());
        const std::pair<int, int> sentinel{1, kSentinel};
        ASSERT_TRUE(record.WaitFor([&] { return !record.notifications.empty() && record.notifications.back() == sentinel; }));
        std::lock_guard lock(record.mutex);
        record.notifications.pop_back();
    }
    std::size_t NotificationCount() {
        std::lock_guard lock(record.mutex);
        return record.notifications.size();
    }

    // 100 real microseconds per millisecond: replies sent at once always beat 5,000 ms.
    test_support::ScaledClock clock{0, 100};
    test_support::ScopedClock scopedClock{clock};
    Delivered record;
    virt::VirtualHidBus bus;
    ScriptedDevice scripted;
    virt::VirtualDevice* device = nullptr;
    ReportLink link{&bus};
};

struct CutCase {
    std::size_t length;
    std::vector<std::uint8_t> types;
};

TEST_F(ReportLinkTest, RequestsAreCutIntoFirstMiddleAndLastReports) {
    const CutCase cases[] = {
        {1, {0x80}},
        {62, {0x80}},
        {63, {0x80}},
        {64, {0x80, 0x82}},
        {126, {0x80, 0x82}},
        {127, {0x80, 0x81, 0x82}},
        {189, {0x80, 0x81, 0x82}},
        {190, {0x80, 0x81, 0x81, 0x82}},
    };
    std::size_t seen = 0;
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes request = Request(c.length);
        EXPECT_EQ(Send(request, 1), kTimeout);  // nobody answers
        const std::vector<Report> all = scripted.Received();
        ASSERT_EQ(all.size(), seen + c.types.size());
        Bytes carried;
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            const Report& r = all[seen + i];
            EXPECT_EQ(r[0], c.types[i]) << "report " << i;
            carried.insert(carried.end(), r.begin() + 1, r.end());
        }
        seen = all.size();
        Bytes expected = request;
        expected.resize(c.types.size() * 63, 0);
        EXPECT_EQ(carried, expected);
    }
}

TEST_F(ReportLinkTest, EmptyRequestSendsNothing) {
    EXPECT_EQ(link.SendRequest(nullptr, 0, 5000), kEmptyRequest);
    EXPECT_TRUE(scripted.Received().empty());
}

TEST_F(ReportLinkTest, ResponseCompletesWithTheReportThatHoldsItsLastByte) {
    // Without the report that holds its last byte, the request times out.
    for (const test_support::ResponseCut& cut : test_support::ResponseCuts()) {
        SCOPED_TRACE(cut.payload);
        const Bytes response = ResponseMessage(0x0106, static_cast<std::uint16_t>(cut.payload));
        const std::vector<Report> reports = Cut(response, 0x83, 0x84, 0x85);
        std::vector<std::uint8_t> types;
        for (const Report& r : reports) types.push_back(r[0]);
        ASSERT_EQ(types, cut.types);
        if (reports.size() > 1) {
            scripted.Script({reports.begin(), reports.end() - 1});
            EXPECT_EQ(Send(Request(8), 100), kTimeout);
        }
        scripted.Script(reports);
        ASSERT_EQ(Send(Request(8)), kOk);
        EXPECT_EQ(Bytes(link.responseBuffer(), link.responseBuffer() + response.size()), response);
    }
}

TEST_F(ReportLinkTest, LongResponseIsPutTogetherAcrossMiddleReportsWithTextInBetween) {
    const Bytes response = ResponseMessage(0x0800, 300);
    std::vector<Report> reports = Cut(response, 0x83, 0x84, 0x85);
    ASSERT_EQ(reports.size(), 5u);
    // A text message and a notification between the reports of a response leave it intact.
    reports.insert(reports.begin() + 2, MakeReport(0xA0, {6, 0, 0x33, 'h', 'e', 'l', 'l', 'o'}));
    reports.insert(reports.begin() + 3, MakeReport(0x90, {2, 9}));
    scripted.Script(reports);
    ASSERT_EQ(Send(Request(8)), kOk);
    EXPECT_EQ(Bytes(link.responseBuffer(), link.responseBuffer() + response.size()), response);
    // The receivers are called on the delivery thread, which may not have got to them yet.
    ASSERT_TRUE(record.WaitFor([&] { return !record.notifications.empty(); }));
    std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.texts.size(), 1u);
    EXPECT_EQ(record.texts[0], std::make_tuple(0x33, std::string("hello"), 6));
    EXPECT_EQ(record.notifications, (std::vector<std::pair<int, int>>{{2, 9}}));
}

// A text receiver that blocks until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};
Gate* gate = nullptr;

void BlockingText(int code, const char* text, int length) {
    {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [] { return gate->open; });
    }
    RecordText(code, text, length);
}

// A slow receiver (the window, a log) holds only the delivery: the reads go on, so a response
// longer than the platform's input queue (63 reports on hidraw) behind a text is put together
// whole and answers its request while the receiver is still busy. What came behind the text
// is delivered after it, in order, once the receiver returns.
TEST_F(ReportLinkTest, AReceiverThatBlocksHoldsNeitherTheReadsNorTheResponse) {
    Gate blocking;
    gate = &blocking;
    struct Release {
        Gate& g;
        ~Release() {
            {
                std::lock_guard lock(g.mutex);
                g.open = true;
            }
            g.changed.notify_all();
        }
    } release{blocking};
    link.textCallback.store(&BlockingText);

    const Bytes response = ResponseMessage(0x0800, 100 * 63);
    std::vector<Report> reports = {MakeReport(0xA0, {6, 0, 0x33, 'h', 'e', 'l', 'l', 'o'}), MakeReport(0x90, {2, 9})};
    for (const Report& r : Cut(response, 0x83, 0x84, 0x85)) reports.push_back(r);
    scripted.Script(reports);
    ASSERT_EQ(Send(Request(8)), kOk);
    EXPECT_EQ(Bytes(link.responseBuffer(), link.responseBuffer() + response.size()), response);
    {
        std::unique_lock lock(blocking.mutex);
        ASSERT_TRUE(blocking.changed.wait_for(lock, kEventDeadline, [&] { return blocking.entered; }));
        EXPECT_FALSE(blocking.open);
    }
    EXPECT_EQ(NotificationCount(), 0u) << "the notification behind the text waits for it";

    {
        std::lock_guard lock(blocking.mutex);
        blocking.open = true;
    }
    blocking.changed.notify_all();
    ASSERT_TRUE(record.WaitFor([&] { return !record.notifications.empty(); }));
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.texts, (std::vector<std::tuple<int, std::string, int>>{{0x33, "hello", 6}}));
    EXPECT_EQ(record.notifications, (std::vector<std::pair<int, int>>{{2, 9}}));
}

// A full input queue can lose a report from the middle of a response: what is left ends with
// a last report but holds fewer bytes than the header declares. Whichever report went, the
// request ends with -12 at once and hands nothing on; the next response is whole.
TEST_F(ReportLinkTest, AResponseMissingAReportBeforeItsLastIsRefused) {
    const Bytes response = ResponseMessage(0x0800, 300);
    const Bytes next = ResponseMessage(0x0005, 2);
    for (std::size_t lost : {1u, 2u, 3u}) {
        SCOPED_TRACE(lost);
        std::vector<Report> reports = Cut(response, 0x83, 0x84, 0x85);
        ASSERT_EQ(reports.size(), 5u);
        reports.erase(reports.begin() + static_cast<std::ptrdiff_t>(lost));
        scripted.Script(reports);
        EXPECT_EQ(Send(Request(8)), kBadReply);
        EXPECT_EQ(link.responseSize(), 0u);

        scripted.Script(Cut(next, 0x83, 0x84, 0x85));
        ASSERT_EQ(Send(Request(8)), kOk);
        EXPECT_EQ(Bytes(link.responseBuffer(), link.responseBuffer() + next.size()), next);
    }
}

TEST_F(ReportLinkTest, MiddleOrLastWithoutFirstIsIgnoredAndAFirstRestarts) {
    const Bytes stray = ResponseMessage(0x0001, 0);
    scripted.Script({MakeReport(0x84, stray), MakeReport(0x85, stray)});
    EXPECT_EQ(Send(Request(8), 100), kTimeout);

    // A first report of a long response, then a complete short one: the second one counts.
    const Bytes abandoned = ResponseMessage(0x0002, 200);
    const Bytes answer = ResponseMessage(0x0003, 4);
    scripted.Script({Cut(abandoned, 0x83, 0x84, 0x85)[0], Cut(answer, 0x83, 0x84, 0x85)[0],
                   MakeReport(0x85, ResponseMessage(0x0009, 0))});
    ASSERT_EQ(Send(Request(8)), kOk);
    EXPECT_EQ(Bytes(link.responseBuffer(), link.responseBuffer() + answer.size()), answer);
}

TEST_F(ReportLinkTest, ResponseUpToTheAssemblyLimitCompletesAndOneReportMoreIsDropped) {
    ASSERT_EQ(ReportLink::AssemblyLimit(64), 65583);
    const Bytes largest = ResponseMessage(0x0802, 65535);
    // 1041 reports of 63 bytes reach the limit exactly.
    std::vector<Report> atLimit = Cut(largest, 0x83, 0x84, 0x85);
    ASSERT_EQ(atLimit.size(), 1041u);
    scripted.Script(atLimit);
    ASSERT_EQ(Send(Request(8), 100000), kOk);
    EXPECT_EQ(Bytes(link.responseBuffer(), link.responseBuffer() + largest.size()), largest);

    std::vector<Report> beyond = atLimit;
    beyond.insert(beyond.end() - 1, MakeReport(0x84));
    scripted.Script(beyond);
    EXPECT_EQ(Send(Request(8), 1000), kTimeout);
    InjectAndSettle({});

    // The dropped response leaves nothing behind: the next one is whole.
    const Bytes next = ResponseMessage(0x0005, 2);
    scripted.Script(Cut(next, 0x83, 0x84, 0x85));
    ASSERT_EQ(Send(Request(8)), kOk);
    EXPECT_EQ(Bytes(link.responseBuffer(), link.responseBuffer() + next.size()), next);
}

TEST_F(ReportLinkTest, StatusByteDecidesAndIsStored) {
    scripted.Script({MakeReport(0x83, ResponseMessage(0x0001, 0, 0xFE, 0x22))});
    EXPECT_EQ(Send(Request(8)), kOk);
    EXPECT_EQ(link.lastStatus, 0xFEu);
    EXPECT_EQ(link.lastStatusDetail, 0x22u);

    scripted.Script({MakeReport(0x83, ResponseMessage(0x0001, 0, 0x01, 0x07))});
    EXPECT_EQ(Send(Request(8)), kBadStatus);
    EXPECT_EQ(link.lastStatus, 0x01u);
    EXPECT_EQ(link.lastStatusDetail, 0x07u);

    // No response: the stored values stay.
    EXPECT_EQ(Send(Request(8), 10), kTimeout);
    EXPECT_EQ(link.lastStatus, 0x01u);
}

TEST_F(ReportLinkTest, NotificationsCarryTheirValueOnlyForKnownKinds) {
    std::vector<Report> reports;
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 100, 255}) {
        reports.push_back(MakeReport(static_cast<std::uint8_t>(0x90 + kind % 16), {static_cast<std::uint8_t>(kind), 0x12, 0x34}));
    }
    InjectAndSettle(reports);
    std::lock_guard lock(record.mutex);
    const std::vector<std::pair<int, int>> expected = {{1, 0x12}, {2, 0x12}, {3, 0x1234}, {5, 0x12}, {7, 0x12}};
    EXPECT_EQ(record.notifications, expected);
}

TEST_F(ReportLinkTest, CompletionNotificationCompletesAWaitingRequest) {
    scripted.Script({MakeReport(0x9F, {4, 0, 0x11, 0x22, 0x00})});
    ASSERT_EQ(Send(Request(8)), kOk);
    EXPECT_EQ(link.responseBuffer()[0], 4);
    EXPECT_EQ(link.responseBuffer()[2], 0x11);
    EXPECT_EQ(NotificationCount(), 0u);
}

TEST_F(ReportLinkTest, ArmedCompletionIsKeptEvenWhenItComesBeforeTheWait) {
    // The apply reply and the completion arrive together: the completion is kept.
    link.ArmCompletion();
    scripted.Script({MakeReport(0x83, {1, 0x0B, 0x0D, 0, 0, 0, 0, 0}), MakeReport(0x90, {4, 2})});
    ASSERT_EQ(Send(Request(8)), kOk);
    InjectAndSettle({});
    ASSERT_EQ(link.WaitCompletion(81080), kOk);
    EXPECT_EQ(link.responseBuffer()[0], 4);
    EXPECT_EQ(link.responseBuffer()[1], 2);

    // Re-arming forgets an earlier completion; one that comes later is still awaited.
    InjectAndSettle({MakeReport(0x90, {4, 0})});
    link.ArmCompletion();
    EXPECT_EQ(link.WaitCompletion(50), kTimeout);
    link.ArmCompletion();
    device->SendInputReport(MakeReport(0x90, {4, 7}).data());
    ASSERT_EQ(link.WaitCompletion(81080), kOk);
    EXPECT_EQ(link.responseBuffer()[1], 7);
}

TEST_F(ReportLinkTest, TextsAreDeliveredWholeAndZeroTerminated) {
    // Length (16-bit), code byte, then length - 1 characters.
    const std::string sixty(60, 'x');
    Bytes one(63, 'x');
    one[0] = 61;
    one[1] = 0;
    one[2] = 0x05;

    const std::string longText(200, 'y');
    Bytes two(203, 'y');
    two[0] = 201;
    two[1] = 0;
    two[2] = 0x06;
    std::vector<Report> reports = {MakeReport(0xA0, one)};
    for (const Report& r : Cut(two, 0xA0, 0xA1, 0xA2)) reports.push_back(r);
    // Middle and last text reports without a first are ignored; so are unknown types.
    reports.push_back(MakeReport(0xA1, one));
    reports.push_back(MakeReport(0xA2, one));
    reports.push_back(MakeReport(0xA3, one));
    reports.push_back(MakeReport(0x86, one));
    reports.push_back(MakeReport(0x7F, one));
    InjectAndSettle(reports);

    std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.texts.size(), 2u);
    EXPECT_EQ(record.texts[0], std::make_tuple(0x05, sixty, 61));
    EXPECT_EQ(record.texts[1], std::make_tuple(0x06, longText, 201));
}

TEST_F(ReportLinkTest, TextsThatAreCutShortOrEmptyAreNotDelivered) {
    Bytes claimsMore = {200, 0, 0x05, 'a', 'b'};  // says 200, ends after two reports
    Bytes empty = {0, 0};
    InjectAndSettle({MakeReport(0xA0, claimsMore), MakeReport(0xA2, claimsMore), MakeReport(0xA0, empty)});
    std::lock_guard lock(record.mutex);
    EXPECT_TRUE(record.texts.empty());
}

TEST_F(ReportLinkTest, LateResponseDoesNotAnswerTheNextRequest) {
    EXPECT_EQ(Send(Request(8), 10), kTimeout);
    InjectAndSettle({MakeReport(0x83, ResponseMessage(0x00AA, 0))});
    scripted.Script({MakeReport(0x83, ResponseMessage(0x00BB, 0))});
    ASSERT_EQ(Send(Request(8)), kOk);
    EXPECT_EQ(link.responseBuffer()[1], 0xBB);
}

// A version read (command 11: code 0x0006, a 16-byte text) whose answer reads `version`.
Bytes VersionReply(const char* version) {
    Bytes reply = {3, 0x06, 0x00, 0, 0, 0, 16, 0};
    for (int i = 0; i < 16; ++i) reply.push_back(static_cast<std::uint8_t>(i < 4 ? version[i] : 0));
    return reply;
}

// The reply to a data block of an image (code 0x0901): one payload byte, the block's status.
Bytes BlockReply(std::uint8_t blockStatus) { return {3, 0x01, 0x09, 0, 0, 0, 1, 0, blockStatus}; }

TEST_F(ReportLinkTest, LateVersionReplyDuringTheNextReadIsDropped) {
    const Bytes read = {2, 0x06, 0x00, 0x21, 0, 0, 0, 0};
    EXPECT_EQ(Send(read, 50), kTimeout);
    // The late answer to the first read comes while the link waits for quiet before the second.
    int quietWaits = 0;
    clock.SetSleepHook([&](std::uint32_t ms, std::uint64_t) {
        if (ms == ReportLink::kQuietMs && ++quietWaits == 1) InjectAndSettle({MakeReport(0x83, VersionReply("3.12"))});
    });
    scripted.Script({MakeReport(0x83, VersionReply("3.14"))});
    ASSERT_EQ(Send(read), kOk);
    clock.SetSleepHook({});
    EXPECT_GE(quietWaits, 2) << "the late answer restarts the quiet time";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(link.responseBuffer() + 8), 4), "3.14");
}

TEST_F(ReportLinkTest, LateBlockReplyDuringTheNextBlockIsDropped) {
    const Bytes block = Request(4110);  // one 4096-byte data block: 66 reports
    EXPECT_EQ(Send(block, 50), kTimeout);
    // The late answer to the first block (refused) arrives while the second block is being
    // written, before its last report; the second block's own answer (accepted) follows it.
    scripted.Script({}, 0x80, [&] { InjectAndSettle({MakeReport(0x83, BlockReply(0x01))}); });
    scripted.Script({MakeReport(0x83, BlockReply(0x00))}, 0x82);
    ASSERT_EQ(Send(block), kOk);
    EXPECT_EQ(link.responseBuffer()[8], 0x00);
    EXPECT_EQ(scripted.Received().size(), 2 * 66u);
}

TEST_F(ReportLinkTest, LateResponsesRacingNewRequestsStayConsistent) {
    // Responses that come as the wait ends: whatever a request gets is one whole response.
    for (int round = 0; round < 200; ++round) {
        const std::uint8_t code = static_cast<std::uint8_t>(round);
        Bytes message = ResponseMessage(code, 120);
        scripted.Script(Cut(message, 0x83, 0x84, 0x85));
        const int result = Send(Request(8), round % 3);
        if (result == kOk) {
            const std::uint8_t* got = link.responseBuffer();
            const Bytes whole = ResponseMessage(got[1], 120);
            ASSERT_EQ(Bytes(got, got + whole.size()), whole);
        } else {
            ASSERT_EQ(result, kTimeout);
        }
    }
}

TEST_F(ReportLinkTest, UnplugDuringARequestEndsItAndReportsTheLoss) {
    std::thread unplug([&] {
        device->WaitForOutputReports(1, kEventDeadline);
        device->Unplug();
    });
    EXPECT_EQ(Send(Request(8), 120000), kLinkStopped);
    unplug.join();
    ASSERT_TRUE(record.WaitFor([&] { return !record.notifications.empty(); }));
    {
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(record.notifications, (std::vector<std::pair<int, int>>{{255, 0}}));
    }
    EXPECT_EQ(link.stopRequested.load(), 1);
    const int later = Send(Request(8));
    EXPECT_TRUE(later == kTimeout || later == kLinkStopped) << later;
    EXPECT_EQ(link.WaitCompletion(81080), kLinkStopped);
}

// A device answers its mode switch and leaves at once. On a busy host the requester may
// wake only after the receive thread has met the unplug; the answer that came still counts.
TEST_F(ReportLinkTest, ResponseThatCameBeforeTheUnplugIsTheAnswer) {
    scripted.Script({MakeReport(0x83, ResponseMessage(0x0001, 0, 0x00, 0x00))});
    clock.SetWaitHook([&](std::uint32_t ms, std::uint64_t) {
        if (ms != 5000) return;
        // The requester sleeps here until the response is in and the receive thread has ended.
        ASSERT_TRUE(link.responseEvent.WaitFor(kEventDeadline));
        device->Unplug();
        ASSERT_TRUE(record.WaitFor([&] { return !record.notifications.empty(); }));
        const auto deadline = std::chrono::steady_clock::now() + kEventDeadline;
        while (link.stopRequested.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
    EXPECT_EQ(Send(Request(8), 5000), kOk);
    clock.SetWaitHook({});
    EXPECT_EQ(link.stopRequested.load(), 1);
    EXPECT_EQ(link.lastStatus, 0x00u);
}

// The waiting requester has just looked and found nothing. Then, before it looks again, the
// answer arrives and the device leaves, so that the link has stopped by then: what came
// before the stop is the answer all the same.
class ReportLinkStopAfterEmptyLookTest : public ReportLinkTest {
protected:
    // Makes the first empty look deliver `answer` and then stop the link; counts the looks.
    void AnswerThenStopAtFirstEmptyLook(const Report& answer) {
        link.emptyLookSeam = [this, answer] {
            if (++emptyLooks != 1) return;
            link.responseEvent.Reset();
            device->SendInputReport(answer.data());
            // Set once the answer is published: a response or an armed completion.
            ASSERT_TRUE(link.responseEvent.WaitFor(kEventDeadline));
            link.responseEvent.Reset();
            device->Unplug();
            // Set again as the receive thread ends, after it marked the link stopped.
            ASSERT_TRUE(link.responseEvent.WaitFor(kEventDeadline));
            ASSERT_EQ(link.stopRequested.load(), 1);
        };
    }
    int emptyLooks = 0;
};

TEST_F(ReportLinkStopAfterEmptyLookTest, ResponseIsTheAnswer) {
    AnswerThenStopAtFirstEmptyLook(MakeReport(0x83, ResponseMessage(0x0001, 0, 0xFE, 0x05)));
    EXPECT_EQ(Send(Request(8)), kOk);
    EXPECT_EQ(emptyLooks, 1);
    EXPECT_EQ(link.lastStatus, 0xFEu);
    EXPECT_EQ(link.lastStatusDetail, 0x05u);
    EXPECT_EQ(link.responseBuffer()[1], 0x01);
}

TEST_F(ReportLinkStopAfterEmptyLookTest, CompletionIsTaken) {
    link.ArmCompletion();
    AnswerThenStopAtFirstEmptyLook(MakeReport(0x90, {4, 3}));
    EXPECT_EQ(link.WaitCompletion(81080), kOk);
    EXPECT_EQ(emptyLooks, 1);
    EXPECT_EQ(link.responseBuffer()[0], 4);
    EXPECT_EQ(link.responseBuffer()[1], 3);
}

TEST_F(ReportLinkTest, UnplugDuringATransferIsNotReported) {
    link.transferActive.store(1);
    device->Unplug();
    // Nothing else sets the event: the receive thread sets it as it ends.
    ASSERT_TRUE(link.responseEvent.WaitFor(kEventDeadline));
    EXPECT_EQ(link.stopRequested.load(), 1);
    EXPECT_EQ(Send(Request(8)), kTimeout) << "writes to a device that left fail";
    // Joined: whatever the receive thread would have reported has been reported.
    EXPECT_EQ(link.Teardown(), kOk);
    EXPECT_EQ(NotificationCount(), 0u);
}

TEST_F(ReportLinkTest, UnansweredRequestWaitsItsTimeOutThroughTheClock) {
    clock.ResetCounts();
    EXPECT_EQ(Send(Request(8), 5000), kTimeout);
    const std::vector<std::uint32_t> waits = clock.WaitRequests();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 5000u), 1);
}

TEST_F(ReportLinkTest, RefusedWriteEndsTheRequestAndSendsNothingBehindIt) {
    device->SetWritesTaken(false);
    EXPECT_EQ(Send(Request(200)), kTimeout);
    device->SetWritesTaken(true);
    EXPECT_TRUE(scripted.Received().empty());
}

// A request's last report whose write failed may have reached the device all the same (taken
// as the platform gave up on it): the next request waits for quiet first, as after an
// unanswered request. Without its last report the device cannot answer, so a failure before it
// costs the next request nothing.
struct FailedWriteCase {
    const char* name;
    std::size_t length;
    std::uint8_t failsAfter;  // the report type after which the device takes no more; 0: takes none
    bool quiet;
};

TEST_F(ReportLinkTest, AFailedWriteOfTheLastReportMakesTheNextRequestWaitForQuiet) {
    const FailedWriteCase cases[] = {
        {"the only report", 8, 0, true},
        {"the last of two", 100, 0x80, true},
        {"the first of three", 150, 0, false},
        {"a middle one", 150, 0x80, false},
    };
    for (const FailedWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetWritesTaken(c.failsAfter != 0);
        if (c.failsAfter != 0) scripted.Script({}, c.failsAfter, [&] { device->SetWritesTaken(false); });
        EXPECT_EQ(Send(Request(c.length)), kTimeout);
        device->SetWritesTaken(true);

        // Reports of the next request the device had when the link first slept for quiet.
        std::vector<std::size_t> reportsAtQuiet;
        const std::size_t before = scripted.Received().size();
        clock.SetSleepHook([&](std::uint32_t ms, std::uint64_t) {
            if (ms == ReportLink::kQuietMs) reportsAtQuiet.push_back(scripted.Received().size() - before);
        });
        scripted.Script({MakeReport(0x83, ResponseMessage(0x00BB, 0))});
        EXPECT_EQ(Send(Request(8)), kOk);
        clock.SetSleepHook({});
        EXPECT_EQ(reportsAtQuiet, c.quiet ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
    }
}

TEST_F(ReportLinkTest, TeardownStopsTheThreadAndClearsTheCallbacks) {
    EXPECT_EQ(link.Teardown(), kOk);
    EXPECT_EQ(link.stopRequested.load(), 1);
    EXPECT_EQ(link.notifyCallback.load(), nullptr);
    EXPECT_EQ(link.textCallback.load(), nullptr);
    EXPECT_EQ(link.port.isOpen.load(), 0);
    EXPECT_EQ(link.Teardown(), kOk);
    EXPECT_EQ(NotificationCount(), 0u) << "a stopping link reports no loss";
}

// Middle reports count against the limit as they come: a device that never sends the last
// report must not write past the assembly buffer.
struct OverLimitCase {
    const char* name;
    bool text;
    int middles;   // between the first and the last report
    bool whole;    // delivered
};

TEST_F(ReportLinkTest, MessagesBeyondTheAssemblyLimitAreDroppedAtTheReportThatCrossesIt) {
    const OverLimitCase cases[] = {
        {"response crossing at a middle report", false, 1041, false},
        {"response running far past the buffer", false, 2100, false},
        {"text at the limit", true, 1039, true},
        {"text crossing at its last report", true, 1040, false},
        {"text crossing at a middle report", true, 1041, false},
        {"text running far past the buffer", true, 2100, false},
    };
    for (const OverLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes first(63, 'z');
        if (c.text) {
            first[0] = 0xFF;  // length 65535
            first[1] = 0xFF;
            first[2] = 0x07;
        } else {
            const Bytes header = ResponseMessage(0x0802, 65535);
            std::copy(header.begin(), header.begin() + 8, first.begin());
        }
        std::vector<Report> reports = {MakeReport(c.text ? 0xA0 : 0x83, first)};
        reports.insert(reports.end(), static_cast<std::size_t>(c.middles), MakeReport(c.text ? 0xA1 : 0x84, Bytes(63, 'z')));
        reports.push_back(MakeReport(c.text ? 0xA2 : 0x85, Bytes(63, 'z')));

        if (c.text) {
            const Bytes shortText = {4, 0, 0x08, 'a', 'b', 'c'};
            reports.push_back(MakeReport(0xA0, shortText));
            InjectAndSettle(reports);
            std::vector<std::tuple<int, std::string, int>> expected;
            if (c.whole) expected.emplace_back(0x07, std::string(65534, 'z'), 65535);
            expected.emplace_back(0x08, "abc", 4);
            std::lock_guard lock(record.mutex);
            EXPECT_EQ(record.texts, expected);
            record.texts.clear();
            continue;
        }
        scripted.Script(reports);
        EXPECT_EQ(Send(Request(8), 1000), kTimeout);
        InjectAndSettle({});
        const Bytes next = ResponseMessage(0x0005, 70);
        scripted.Script(Cut(next, 0x83, 0x84, 0x85));
        ASSERT_EQ(Send(Request(8)), kOk);
        EXPECT_EQ(Bytes(link.responseBuffer(), link.responseBuffer() + next.size()), next);
    }
}

}  // namespace
}  // namespace corvale
