#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "link/hid/hid_port.h"
#include "tests/link/hid/hid_port_scenarios.h"
#include "tests/wine/harness_client.h"

// The Windows backend (through HidPort), unmodified, against devices served as hidraw nodes
// and reached through Wine's SetupAPI and HID services. Run by corvale-wine-harness with an
// echo device (--model echo) as device 1; the harness's command port steers the devices.
namespace corvale {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

wine::HarnessClient* harness = nullptr;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

std::string Hex(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The shared port scenarios against the harness's devices. The first stays for the whole run,
// so each scenario leaves it as it found it; the devices a bed adds it removes.
class WineBed {
public:
    // Wine's own HID service keeps every node open, whatever the ports do.
    static constexpr bool kCountsPortHandles = false;
    // Wine's WriteFile returns only once the node has ended the write, which the node does as
    // a USB device's does, with a time-out of its own (5 s): the port's time-out never starts.
    static constexpr int kUntakenWriteTimeoutMs = 200;
    static constexpr std::chrono::milliseconds kUntakenWriteEndsAfter{190};
    static constexpr std::chrono::milliseconds kUntakenWriteEndsBefore{10s};
    // For the same reason no write is ever under way when the port's time-out ends, so the port
    // never cancels one here; pending_write_tests covers how it ends such a write, and the
    // hidraw node shows a report taken after the time-out counted as written.
    // The ring the port raises its handle's to; Wine's HID service drains the node meanwhile.
    static constexpr int kInputReportsKept = 512;
    static constexpr bool kFullQueueDropsNewest = false;

    WineBed() = default;
    WineBed(const WineBed&) = delete;
    WineBed& operator=(const WineBed&) = delete;
    // Wine's device manager can lose track of devices that come and go at once: devices are
    // served and removed one at a time, each once SetupAPI shows the one before it.
    ~WineBed() {
        for (auto served = served_.rbegin(); served != served_.rend(); ++served) {
            const int listed = Listed(served->productId);
            EXPECT_TRUE(harness->Ok("remove " + std::to_string(served->number)));
            EXPECT_TRUE(ListedWithin(served->productId, listed - 1)) << served->number;
        }
    }

    HidBackend& Backend() { return PlatformHidBackend(); }
    bool Ready() const { return harness != nullptr; }
    int Serve(std::uint16_t productId, int inputLength, int outputLength) {
        std::ostringstream command;
        command << "serve " << Hex(productId) << ' ' << inputLength << ' ' << outputLength;
        const int listed = Listed(productId);
        const std::string reply = harness->Send(command.str());
        if (reply.rfind("ok ", 0) != 0) return 0;
        served_.push_back({std::stoi(reply.substr(3)), productId});
        return ListedWithin(productId, listed + 1) ? served_.back().number : 0;
    }
    // The consumer-control interface beside the vendor interface: two nodes, two interfaces.
    CompositeDevice ServeComposite(Composite kind) {
        if (kind != Composite::ConsumerInterfaceBesideVendor) return {};
        const int listed = Listed(kProductIdNormalAlt);
        std::istringstream reply(harness->Send("serve-interfaces " + Hex(kProductIdNormalAlt)));
        std::string ok;
        CompositeDevice device;
        if (!(reply >> ok >> device.vendor >> device.other) || ok != "ok") return {};
        served_.push_back({device.other, kProductIdNormalAlt});
        served_.push_back({device.vendor, kProductIdNormalAlt});
        return ListedWithin(kProductIdNormalAlt, listed + 2) ? device : CompositeDevice{};
    }
    bool InjectInto(int served, const std::vector<std::uint8_t>& report) {
        return harness->Ok("inject " + Hex(report) + " " + std::to_string(served));
    }
    // A device appears in SetupAPI a little after its node: there is no arrival event for a
    // console program, so Open is retried until the deadline.
    HidDeviceInfo* Open(HidPort& port, std::uint16_t productId, int inputLength, int outputLength, int index) {
        const auto until = std::chrono::steady_clock::now() + kPortEventDeadline;
        for (;;) {
            if (HidDeviceInfo* info = port.Open(kCorvaleVendorId, productId, inputLength, outputLength, index)) return info;
            if (std::chrono::steady_clock::now() > until) return nullptr;
            Sleep(20);
        }
    }
    // A device leaves SetupAPI shortly after its node.
    bool Gone(std::uint16_t productId) {
        const auto until = std::chrono::steady_clock::now() + kPortEventDeadline;
        for (;;) {
            HidPort probe(Backend());
            if (!probe.Open(kCorvaleVendorId, productId, kReportDataLength, kReportDataLength, 0)) return true;
            probe.Close();
            if (std::chrono::steady_clock::now() > until) return false;
            Sleep(20);
        }
    }
    // Wine's HID service reads the node all the time, so the node cannot show when the
    // program's read waits: the read is given time to reach Wine, and must still wait then.
    bool WaitUntilBlocked(PendingRead& read) { return !read.Done(50ms); }
    bool WaitForHeldWrites(int count) {
        std::ostringstream command;
        command << "wait-write-waiters " << count << ' ' << kPortEventDeadline.count();
        return harness->Ok(command.str());
    }
    bool Inject(const std::vector<std::uint8_t>& report) { return harness->Ok("inject " + Hex(report)); }
    bool SetWritesTaken(bool taken) { return harness->Ok(taken ? "writes 1" : "writes 0"); }
    bool Unplug() { return harness->Ok("unplug"); }
    bool Plug() { return harness->Ok("plug"); }
    bool Reenumerate(std::uint16_t productId) { return harness->Ok("reenumerate " + Hex(productId)); }
    std::uint64_t Outputs(int device = 1) {
        std::istringstream reply(harness->Send("status " + std::to_string(device)));
        std::string word;
        while (reply >> word) {
            if (word.rfind("outputs=", 0) == 0) return std::stoull(word.substr(8));
        }
        ADD_FAILURE() << "no status for device " << device;
        return 0;
    }

private:
    struct Served {
        int number;
        std::uint16_t productId;
    };

    // The interfaces SetupAPI lists with this product ID.
    int Listed(std::uint16_t productId) {
        std::vector<std::string> paths;
        if (!Backend().Enumerate(paths)) return -1;
        int count = 0;
        for (const std::string& path : paths) {
            HidInterfaceInfo ids;
            if (Backend().Identify(path, ids) && ids.vendorId == kCorvaleVendorId && ids.productId == productId) ++count;
        }
        return count;
    }
    bool ListedWithin(std::uint16_t productId, int count) {
        const auto until = std::chrono::steady_clock::now() + kPortEventDeadline;
        while (Listed(productId) != count) {
            if (std::chrono::steady_clock::now() > until) return false;
            Sleep(20);
        }
        return true;
    }

    std::vector<Served> served_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Wine, HidPortScenarios, WineBed);
// Not the telephony collection beside the vendor collection in one node: Wine 8.0 lists such a
// node as one telephony interface (the test below shows it).
INSTANTIATE_TYPED_TEST_SUITE_P(Wine, HidPortSecondInterfaceScenarios, WineBed);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HidPortTelephonyScenarios);


// The paths SetupAPI lists with this product ID once it lists `count` of them (empty when it
// does not in time).
std::vector<std::string> ListedPaths(std::uint16_t productId, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + kPortEventDeadline;
    for (;;) {
        std::vector<std::string> paths, listed;
        if (PlatformHidBackend().Enumerate(paths)) {
            for (const std::string& path : paths) {
                HidInterfaceInfo ids;
                if (PlatformHidBackend().Identify(path, ids) && ids.vendorId == kCorvaleVendorId &&
                    ids.productId == productId) {
                    listed.push_back(path);
                }
            }
        }
        if (listed.size() == count) return listed;
        if (std::chrono::steady_clock::now() > until) return {};
        Sleep(20);
    }
}

// Windows gives each top-level collection of a node its own interface, so the vendor
// collection behind a telephony collection is an interface of its own there. Wine 8.0 does
// not: it lists the node once, with the first collection's usage page and the longest
// reports of the whole node. The port must then leave that interface alone, and nothing may be
// written to the device. When this fails because Wine lists two interfaces, Wine has learnt
// to split collections and the telephony scenarios can run on this bed too.
TEST(WineHidBackend, ANodeWithTelephonyBeforeTheVendorCollectionIsOneTelephonyInterfaceThePortLeavesAlone) {
    std::istringstream reply(harness->Send("serve-telephony " + Hex(kProductIdNormalAlt)));
    std::string ok;
    int served = 0;
    ASSERT_TRUE(reply >> ok >> served && ok == "ok");
    const std::vector<std::string> listed = ListedPaths(kProductIdNormalAlt, 1);
    ASSERT_EQ(listed.size(), 1u);
    HidInterfaceInfo ids;
    ASSERT_TRUE(PlatformHidBackend().Identify(listed.front(), ids));
    EXPECT_EQ(ids.usagePage, 0x000B);
    EXPECT_EQ(ids.outputReportId, 1);  // the telephony collection's, as the harness serves it
    EXPECT_EQ(ids.inputReportLength, kReportDataLength + 1);
    EXPECT_EQ(ids.outputReportLength, kReportDataLength + 1);

    HidPort port(PlatformHidBackend());
    EXPECT_EQ(port.Open(kCorvaleVendorId, kProductIdNormalAlt, kReportDataLength, kReportDataLength, 0), nullptr);
    std::istringstream status(harness->Send("status " + std::to_string(served)));
    std::string word, outputs;
    while (status >> word) {
        if (word.rfind("outputs=", 0) == 0) outputs = word;
    }
    EXPECT_EQ(outputs, "outputs=0");

    EXPECT_TRUE(harness->Ok("remove " + std::to_string(served)));
    EXPECT_EQ(ListedPaths(kProductIdNormalAlt, 0).size(), 0u);
}

// The path of the harness's first device once SetupAPI lists it; empty when it does not in time.
std::string ListedPath(std::uint16_t productId) {
    const auto until = std::chrono::steady_clock::now() + kPortEventDeadline;
    for (;;) {
        std::vector<std::string> paths;
        if (PlatformHidBackend().Enumerate(paths)) {
            for (const std::string& path : paths) {
                HidInterfaceInfo ids;
                if (PlatformHidBackend().Identify(path, ids) && ids.vendorId == kCorvaleVendorId &&
                    ids.productId == productId) {
                    return path;
                }
            }
        }
        if (std::chrono::steady_clock::now() > until) return {};
        Sleep(20);
    }
}

// Wine passes the node's HID_UNIQ through as the serial number and names a node without one
// "0000", so the served device always has one: the watcher's cheap look and the opened
// interface must tell the same.
TEST(WineHidBackend, IdentifyTellsTheSerialNumberAndCollectionThatOpenReads) {
    const std::string path = ListedPath(kProductIdNormal);
    ASSERT_FALSE(path.empty());
    HidInterfaceInfo ids;
    ASSERT_TRUE(PlatformHidBackend().Identify(path, ids));
    const std::unique_ptr<HidDevice> device = PlatformHidBackend().Open(path);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->Info().serialNumber.empty());
    EXPECT_EQ(ids.serialNumber, device->Info().serialNumber);
    // The collection is judged from the look without access rights: it tells what Open reads.
    EXPECT_EQ(ids.usagePage, 0xFF00);
    EXPECT_EQ(ids.usagePage, device->Info().usagePage);
    EXPECT_EQ(ids.inputReportLength, device->Info().inputReportLength);
    EXPECT_EQ(ids.outputReportLength, device->Info().outputReportLength);
    EXPECT_EQ(ids.outputReportId, device->Info().outputReportId);
}

// A refused open keeps the system's own word: the Win32 code and FormatMessage's text in
// UTF-8, without the line break the system ends its messages with.
TEST(WineHidBackend, AnOpenOfAPathThatIsNotThereTellsTheSystemsCodeAndText) {
    HidOpenError error;
    EXPECT_EQ(PlatformHidBackend().Open("\\\\?\\hid#vid_2f7c&pid_4021#0&0&0#{none}", &error), nullptr);
    EXPECT_EQ(error, HidOpenError::NotFound);
    EXPECT_TRUE(error.system.code == ERROR_FILE_NOT_FOUND || error.system.code == ERROR_PATH_NOT_FOUND)
        << error.system.code;
    EXPECT_FALSE(error.system.text.empty());
    EXPECT_EQ(error.system.text.find_first_of("\r\n"), std::string::npos) << error.system.text;
}

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    corvale::wine::HarnessClient client;
    if (!client.Connected()) {
        // Run outside the harness there is no device to test against.
        const char* required = std::getenv("CORVALE_REQUIRE_TEST_BEDS");
        if (required != nullptr && std::string(required) == "1") {
            std::puts("FAILED: not run by corvale-wine-harness");
            return 1;
        }
        std::puts("not run by corvale-wine-harness: skipped");
        return 77;
    }
    corvale::harness = &client;
    return RUN_ALL_TESTS();
}
