#include "link/hid/hid_report_descriptor.h"

#include <gtest/gtest.h>

#include "link/hid/hid_backend.h"

#include <vector>

#include "virtual/hidraw/report_descriptor.h"

namespace corvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LayoutCase {
    const char* name;
    Bytes descriptor;
    std::uint16_t usagePage;
    int input;
    int output;
    bool numbered;
    std::uint8_t outputId;
    std::vector<int> inputIds;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ReportLayout : public testing::TestWithParam<LayoutCase> {};

// The collection an updater talks to, counted as the longest report plus the ID byte.
TEST_P(ReportLayout, ChoosesTheVendorCollectionAndCountsOnlyItsReports) {
    const LayoutCase& c = GetParam();
    auto layout = ParseReportDescriptor(c.descriptor.data(), c.descriptor.size());
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->usagePage, c.usagePage);
    EXPECT_EQ(layout->inputReportLength, c.input);
    EXPECT_EQ(layout->outputReportLength, c.output);
    EXPECT_EQ(layout->numbered, c.numbered);
    EXPECT_EQ(layout->outputReportId, c.outputId);
    std::vector<int> ids;
    for (int id = 0; id < 256; ++id) {
        if (layout->inputReportIds.test(static_cast<std::size_t>(id))) ids.push_back(id);
    }
    EXPECT_EQ(ids, c.inputIds);
}

const Bytes kTelephony2 = {0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x02, 0x75, 0x08, 0x95, 0x01,
                           0x81, 0x02, 0x91, 0x02, 0xC0};

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportLayout,
    testing::Values(
        LayoutCase{"VendorUnnumbered", virt::BuildReportDescriptor(65, 65, 0), 0xFF00, 65, 65, false, 0, {0}},
        LayoutCase{"VendorNumbered", virt::BuildReportDescriptor(65, 65, 7), 0xFF00, 65, 65, true, 7, {7}},
        LayoutCase{"Long300", virt::BuildReportDescriptor(301, 33, 0), 0xFF00, 301, 33, false, 0, {0}},
        LayoutCase{"InputOnly", virt::BuildReportDescriptor(9, 0, 0), 0xFF00, 9, 0, false, 0, {0}},
        // Telephony (ID 1) first: its output item comes first, yet the vendor collection's ID counts.
        LayoutCase{"TelephonyThenVendor", virt::BuildTelephonyAndVendorDescriptor(1, 2), 0xFF00, 65, 65, true, 2, {2}},
        LayoutCase{"VendorThenTelephony", Join(virt::BuildReportDescriptor(65, 65, 1), kTelephony2), 0xFF00, 65, 65,
                   true, 1, {1}},
        // No vendor collection: the first collection is reported, on its own page.
        LayoutCase{"ConsumerOnly", virt::BuildReportDescriptor(65, 65, 0, virt::kConsumerUsagePage), 0x000C, 65, 65,
                   false, 0, {0}},
        LayoutCase{"NoCollection", {}, 0, 0, 0, false, 0, {}},
        // Several reports in one vendor collection (inputs 1: 4 bytes, 2: 10 bytes; outputs 3:
        // 2 bytes, 1: 5 bytes): the longest counts, and the output ID is the longest's.
        LayoutCase{"SeveralReports",
                   {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,  //
                    0x85, 0x01, 0x95, 0x04, 0x81, 0x02,                    //
                    0x85, 0x02, 0x95, 0x0A, 0x81, 0x02,                    //
                    0x85, 0x03, 0x95, 0x02, 0x91, 0x02,                    //
                    0x85, 0x01, 0x95, 0x05, 0x91, 0x02, 0xC0},
                   0xFF00, 11, 6, true, 1, {1, 2}},
        // A nested logical collection's reports belong to its top-level collection; an extended
        // usage names its own page; Push/Pop restore report size and count; bits round up to
        // whole bytes; a long item is skipped whole; items outside every collection count nowhere.
        LayoutCase{"NestedExtendedPushPopBits",
                   {0x75, 0x08, 0x95, 0x09, 0x81, 0x02,                    // outside: ignored
                    0x05, 0x01, 0x0B, 0x01, 0x00, 0xA0, 0xFF, 0xA1, 0x01,  // Usage FFA0:0001
                    0x75, 0x01, 0x95, 0x03, 0xA1, 0x02, 0xA4, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xB4,
                    0x81, 0x02, 0xC0, 0xFE, 0x02, 0x10, 0x81, 0x02, 0x91, 0x02, 0xC0},
                   0xFFA0, 4, 2, false, 0, {0}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(ReportCollections, EachTopLevelCollectionHasItsOwnReports) {
    const Bytes d = virt::BuildTelephonyAndVendorDescriptor(1, 2);
    auto collections = ParseReportCollections(d.data(), d.size());
    ASSERT_TRUE(collections.has_value());
    ASSERT_EQ(collections->size(), 2u);
    EXPECT_EQ((*collections)[0].usagePage, 0x000B);
    EXPECT_EQ((*collections)[0].inputReportLength, 2);
    EXPECT_EQ((*collections)[0].outputReportLength, 2);
    EXPECT_EQ((*collections)[0].outputReportId, 1);
    EXPECT_EQ((*collections)[1].usagePage, 0xFF00);
    EXPECT_EQ((*collections)[1].outputReportId, 2);
}

TEST(ReportLayoutRejects, MalformedDescriptors) {
    const Bytes vendor = virt::BuildReportDescriptor(65, 65, 2);
    const std::vector<Bytes> bad = {
        {0x96, 0x40},                    // two-byte item cut short
        {0xFE, 0x05, 0x10, 0x01},        // long item longer than what is left
        {0xB4},                          // Pop without Push
        {0x85, 0x00},                    // report ID 0 is reserved
        {0xC0},                          // End Collection without a collection
        {0x06, 0x00, 0xFF, 0xA1, 0x01, 0xA1, 0x02, 0xC0},  // a collection never ended
        Bytes(vendor.begin(), vendor.end() - 1),           // truncated before its end
        {0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0xC0},  // absurd size
    };
    for (const Bytes& d : bad) {
        EXPECT_FALSE(ParseReportDescriptor(d.data(), d.size()).has_value()) << testing::PrintToString(d);
    }
    EXPECT_FALSE(ParseReportDescriptor(nullptr, 4).has_value());
    // No prefix of a composite descriptor passes for its vendor collection: a cut inside a
    // collection is refused, and nothing is read past the end.
    const Bytes composite = virt::BuildTelephonyAndVendorDescriptor(1, 2);
    for (std::size_t n = 0; n < composite.size(); ++n) {
        const Bytes cut(composite.begin(), composite.begin() + static_cast<std::ptrdiff_t>(n));
        if (auto layout = ParseReportDescriptor(cut.data(), cut.size())) {
            EXPECT_FALSE(IsVendorDefinedUsagePage(layout->usagePage)) << n;
        }
    }
}

}  // namespace
}  // namespace corvale
