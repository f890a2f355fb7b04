#include "link/hid/hid_report_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

#include "virtual/hidraw/report_descriptor.h"

namespace corvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct LayoutCase {
    const char* name;
    Bytes descriptor;
    int input;
    int output;
    bool numbered;
    std::uint8_t outputId;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ReportLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ReportLayout, CountsTheLongestReportPlusTheIdByte) {
    const LayoutCase& c = GetParam();
    auto layout = ParseReportDescriptor(c.descriptor.data(), c.descriptor.size());
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->inputReportLength, c.input);
    EXPECT_EQ(layout->outputReportLength, c.output);
    EXPECT_EQ(layout->numbered, c.numbered);
    EXPECT_EQ(layout->outputReportId, c.outputId);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportLayout,
    testing::Values(
        LayoutCase{"Unnumbered64", virt::BuildReportDescriptor(65, 65, 0), 65, 65, false, 0},
        LayoutCase{"Numbered64", virt::BuildReportDescriptor(65, 65, 7), 65, 65, true, 7},
        LayoutCase{"Long300", virt::BuildReportDescriptor(301, 33, 0), 301, 33, false, 0},
        LayoutCase{"InputOnly", virt::BuildReportDescriptor(9, 0, 0), 9, 0, false, 0},
        // Two input reports (IDs 1: 4 bytes, 2: 10 bytes) and outputs 3 then 1: the longest
        // counts, and the first output item names the output ID.
        LayoutCase{"SeveralReports",
                   {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,  //
                    0x85, 0x01, 0x95, 0x04, 0x81, 0x02,                    //
                    0x85, 0x02, 0x95, 0x0A, 0x81, 0x02,                    //
                    0x85, 0x03, 0x95, 0x02, 0x91, 0x02,                    //
                    0x85, 0x01, 0x95, 0x05, 0x91, 0x02, 0xC0},
                   11, 6, true, 3},
        // Push/Pop restore report size and count; bits round up to whole bytes; a long item
        // is skipped whole.
        LayoutCase{"PushPopAndBits",
                   {0x75, 0x01, 0x95, 0x03, 0xA4, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x81, 0x02,
                    0xFE, 0x02, 0x10, 0x81, 0x02, 0x91, 0x02},
                   4, 2, false, 0}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(ReportLayoutRejects, MalformedDescriptors) {
    const std::vector<Bytes> bad = {
        {0x96, 0x40},                    // two-byte item cut short
        {0xFE, 0x05, 0x10, 0x01},        // long item longer than what is left
        {0xB4},                          // Pop without Push
        {0x85, 0x00},                    // report ID 0 is reserved
        {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02},  // absurd size
    };
    for (const Bytes& d : bad) {
        EXPECT_FALSE(ParseReportDescriptor(d.data(), d.size()).has_value()) << testing::PrintToString(d);
    }
    EXPECT_FALSE(ParseReportDescriptor(nullptr, 4).has_value());
    auto empty = ParseReportDescriptor(nullptr, 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->inputReportLength, 0);
}

}  // namespace
}  // namespace corvale
