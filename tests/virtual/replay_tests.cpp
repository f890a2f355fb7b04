// The replay device: reading saved traces back, and playing them to a host that follows the
// recording or departs from it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/hid/hid_port.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale_identity.h"
#include "virtual/replay/replay_device.h"
#include "virtual/replay/trace_reader.h"

namespace corvale::virt {
namespace {

using Data = std::array<std::uint8_t, kDeviceReportDataLength>;

// A report whose data bytes all hold `value`, so each recorded report is known by one number and a
// single changed byte stands out.
Data Filled(std::uint8_t value) {
    Data data;
    data.fill(value);
    return data;
}

// Builds an entry for device 1, one byte longer than the data, which starts at index 1. The time
// keeps its default; a test that cares about it sets it afterwards.
WireTraceEntry Entry(WireDirection direction, const Data& data, std::uint16_t productId = kDeviceNormalProductId) {
    WireTraceEntry entry;
    entry.device = 1;
    entry.productId = productId;
    entry.direction = direction;
    entry.report.assign(data.size() + 1, 0);  // report-ID byte 0, then the data
    std::copy(data.begin(), data.end(), entry.report.begin() + 1);
    return entry;
}

TEST(WireTraceReader, ReadsBackWhatIsSavedAndNamesTheLineOfWhatIsNot) {
    // Product and device differ from the values Entry uses by itself, so a field lost in writing
    // or reading cannot pass by matching them.
    WireTraceEntry saved = Entry(WireDirection::Out, Filled(0xA5), kDeviceUpdateProductId);
    saved.time = std::chrono::microseconds(1520);
    saved.device = 2;
    WireTraceEntry read;
    std::string error;
    ASSERT_TRUE(ParseWireTraceLine(WireTraceLine(saved), read, error)) << error;
    EXPECT_EQ(read.time, saved.time);
    EXPECT_EQ(read.device, 2);
    EXPECT_EQ(read.productId, kDeviceUpdateProductId);
    EXPECT_EQ(read.direction, WireDirection::Out);
    EXPECT_EQ(read.report, saved.report);

    // The fields without their braces, so that the cases below can close the object, add text
    // after it or repeat a key. `len` is 2 for the two bytes 00 ff.
    const std::string good = R"("t_us":1,"device":1,"pid":"4021","dir":"in","len":2,"data":"00ff")";
    // `reason` is only a part of the expected message. In the raw strings a backslash reaches the
    // parser as written: for the data 00\"ff the expected complaint is about what follows the
    // string, because the string ends at that quote instead of taking it as escaped.
    struct Case {
        std::string line;
        std::string reason;
    } cases[] = {
        {"", "one JSON object"},
        {"[1,2]", "one JSON object"},
        {"{" + good + "} x", "text after the object"},
        {"{" + good + ",\"dir\":\"in\"}", "\"dir\" appears twice"},
        {R"({"t_us":1,"device":1,"pid":"4021","len":2,"data":"00ff"})", "\"dir\" is missing"},
        {R"({"t_us":1,"device":1,"pid":"4021","dir":"up","data":"00ff"})", "neither \"in\" nor \"out\""},
        {R"({"t_us":1,"device":1,"pid":"40z1","dir":"in","data":"00ff"})", "four hexadecimal digits"},
        {R"({"t_us":1,"device":0,"pid":"4021","dir":"in","data":"00ff"})", "not a device number"},
        {R"({"t_us":-5,"device":1,"pid":"4021","dir":"in","data":"00ff"})", "not a time"},
        {R"({"t_us":1,"device":1,"pid":"4021","dir":"in","data":"00f"})", "whole bytes"},
        {R"({"t_us":1,"device":1,"pid":"4021","dir":"in","data":"00fg"})", "whole bytes"},
        {R"({"t_us":1,"device":1,"pid":"4021","dir":"in","len":3,"data":"00ff"})", "\"len\" does not count"},
        {R"({"t_us":1,"device":1,"pid":"4021","dir":"in","data":"00\"ff"})", "expected ',' or '}'"},
        {R"({"t_us":1,"device":1,"pid":"4021","dir":"in","data":"00ff")", "expected ',' or '}'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(ParseWireTraceLine(c.line, read, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    const std::string path = ::testing::TempDir() + "replay_reader_trace.jsonl";
    std::ofstream(path) << "{" << good << "}\n\n{" << good << "}\n{\"t_us\":1}\n";
    std::vector<TracedReport> reports;
    EXPECT_FALSE(LoadWireTrace(path, reports, error));
    EXPECT_EQ(error, path + ": line 4: \"device\" is missing");
    EXPECT_FALSE(LoadWireTrace(path + ".missing", reports, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
    std::remove(path.c_str());
}

// A compressed trace reads as its lines do; one cut short or damaged anywhere is refused.
TEST(WireTraceReader, ReadsCompressedTracesAndRefusesBrokenOnes) {
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += WireTraceLine(Entry(i % 2 ? WireDirection::In : WireDirection::Out, Filled(static_cast<std::uint8_t>(i)))) + "\n";
    const std::string path = ::testing::TempDir() + "replay_reader_trace.jsonl.gz";
    gzFile out = gzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, lines.data(), static_cast<unsigned>(lines.size())), static_cast<int>(lines.size()));
    // gzclose writes what zlib still buffers and the trailer, so the file must be closed before
    // its bytes are read back.
    ASSERT_EQ(gzclose(out), Z_OK);
    std::string compressed;
    {
        std::ifstream file(path, std::ios::binary);
        compressed.assign(std::istreambuf_iterator<char>(file), {});
    }
    // Keeps the damage below in the intended places: 5 bytes end inside gzip's 10-byte header, and
    // half the size lies between header and trailer.
    ASSERT_GT(compressed.size(), 100u);

    std::vector<TracedReport> reports;
    std::string error;
    ASSERT_TRUE(LoadWireTrace(path, reports, error)) << error;
    ASSERT_EQ(reports.size(), 200u);
    EXPECT_EQ(reports[199].line, 200);
    EXPECT_EQ(reports[199].entry.report, Entry(WireDirection::In, Filled(199)).report);

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = compressed;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
    std::string badCheck = compressed;
    // A gzip file ends in a 4-byte CRC-32 and the 4-byte uncompressed length. The sixth byte from
    // the end is the third of the CRC, so the data still unpacks and the check sum alone gives the
    // damage away.
    badCheck[badCheck.size() - 6] = static_cast<char>(badCheck[badCheck.size() - 6] ^ 0x01);
    const Case cases[] = {
        {"cut in the header", compressed.substr(0, 5)},
        {"cut in the data", compressed.substr(0, compressed.size() / 2)},
        {"without the last byte", compressed.substr(0, compressed.size() - 1)},
        {"a byte of the data changed", flipped},
        {"the check sum changed", badCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_FALSE(LoadWireTrace(path, reports, error));
        EXPECT_EQ(error, path + ": the compressed trace is damaged or cut short");
    }
    std::remove(path.c_str());
}

// A host on the bus writing reports to a ReplayDevice that plays: out A, in B, out C, in D
// (the blank third line of the file shifts C and D to lines 4 and 5).
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = ::testing::TempDir() + "replay_device_trace.jsonl";
        std::ofstream(path) << WireTraceLine(Entry(WireDirection::Out, Filled(0xA0))) << "\n"
                            << WireTraceLine(Entry(WireDirection::In, Filled(0xB0))) << "\n\n"
                            << WireTraceLine(Entry(WireDirection::Out, Filled(0xC0))) << "\n"
                            << WireTraceLine(Entry(WireDirection::In, Filled(0xD0))) << "\n";
        std::vector<TracedReport> trace;
        std::string error;
        ASSERT_TRUE(LoadWireTrace(path, trace, error)) << error;
        std::remove(path.c_str());
        device = std::make_unique<ReplayDevice>(std::move(trace));
        // Bus and device need each other: AddDevice takes the device, and Bind hands the device
        // what AddDevice returns. Both must happen before the port opens. The product ID comes
        // from the recording, here the normal one that Entry fills in, which is also the one the
        // port asks for.
        VirtualDeviceConfig config;
        config.productId = device->ProductId();
        device->Bind(bus.AddDevice(config, device.get()));
        ASSERT_NE(port.Open(kDeviceVendorId, kDeviceNormalProductId, kDeviceReportDataLength, kDeviceReportDataLength, 0),
                  nullptr);
    }
    // The host lets go of the device first; the device then stops while the bus it is bound to
    // still exists.
    void TearDown() override {
        port.Close();
        device->Stop();
    }
    // A failed ASSERT leaves only this helper: the test is marked as failed but runs on.
    void Write(std::uint8_t value) { ASSERT_EQ(port.WriteReport(Filled(value).data(), 1000), 1); }
    // The next report read, or nothing (all zero) when the read fails.
    Data Read() {
        // Cleared again on failure in case the read left something in the buffer. All zero cannot
        // be mistaken for a reply, since the recorded ones are filled with 0xB0 and 0xD0.
        Data data{};
        if (port.ReadReport(data.data()) != 1) data.fill(0);
        return data;
    }

    // The order matters: `port` is built on `bus`, and members are destroyed in reverse, so port
    // and device go before the bus they use.
    VirtualHidBus bus;
    std::unique_ptr<ReplayDevice> device;
    HidPort port{bus};
};

TEST_F(ReplayTest, AHostThatFollowsTheRecordingGetsTheRecordedReplies) {
    Write(0xA0);
    EXPECT_EQ(Read(), Filled(0xB0));
    EXPECT_EQ(device->NextExpectedLine(), 4);
    EXPECT_EQ(device->Summary(), "The program stopped before the recording's output report at line 4.");
    Write(0xC0);
    EXPECT_EQ(Read(), Filled(0xD0));
    EXPECT_FALSE(device->Departure());
    // 0 stands for no output report left to wait for, which a real line number, counted from 1,
    // cannot be.
    EXPECT_EQ(device->NextExpectedLine(), 0);
    EXPECT_EQ(device->Summary(), "The program followed the recording to its end.");
}

TEST_F(ReplayTest, TheFirstDifferentReportIsTheDepartureAndTheDeviceLeaves) {
    Write(0xA0);
    EXPECT_EQ(Read(), Filled(0xB0));
    Data other = Filled(0xC0);
    // One byte is enough to depart. The summary counts data bytes from 0 without the report-ID
    // byte, so this index appears there as 5.
    other[5] = 0xC5;
    // The write still succeeds; the host notices the departure at its next read.
    ASSERT_EQ(port.WriteReport(other.data(), 1000), 1);
    EXPECT_EQ(Read(), Data{});  // the device left instead of answering
    ASSERT_TRUE(device->Departure());
    EXPECT_EQ(device->Departure()->line, 4);
    const std::string summary = device->Summary();
    EXPECT_EQ(summary.find("The program departed from the recording at line 4, data byte 5: the recording has c0c0"), 0u)
        << summary;
    // Bytes 0 to 4 as recorded, the changed byte 5, then byte 6 as recorded again.
    EXPECT_NE(summary.find("the program wrote c0c0c0c0c0c5c0"), std::string::npos) << summary;
}

TEST_F(ReplayTest, AReportAfterTheRecordingsEndIsADeparture) {
    Write(0xA0);
    // The replies are taken off here so that the last Read can find only what follows the extra
    // report.
    Read();
    Write(0xC0);
    Read();
    Write(0xE0);
    EXPECT_EQ(Read(), Data{});
    ASSERT_TRUE(device->Departure());
    EXPECT_EQ(device->Departure()->line, 6);
    EXPECT_EQ(device->Summary().find("The program departed from the recording after its end (line 6): it wrote e0e0"), 0u)
        << device->Summary();
}

}  // namespace
}  // namespace corvale::virt
