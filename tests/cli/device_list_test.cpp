/*
 * Runs FindCorvales against a virtual HID bus wrapped in a backend that records the path of each
 * Open call. A test adds interfaces to the bus, searches once, then compares the devices returned
 * with the paths recorded, so it checks both what is listed and what was touched on the way. The
 * wrapper can also refuse one chosen path, which makes that interface look as if it were in use.
 */
#include "cli/device_list.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "virtual/bus/virtual_hid_bus.h"

// The device list searches as the watcher does: every interface is identified, and only the
// Corvale's usable ones are opened and listed.
namespace corvale::cli {
namespace {

class CountingBus final : public HidBackend {
public:
    bool Enumerate(std::vector<std::string>& paths) override { return bus.Enumerate(paths); }
    bool Identify(const std::string& path, HidInterfaceInfo& ids) override { return bus.Identify(path, ids); }
    std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError* error = nullptr) override {
        // Recorded before the refusal check, so a refused attempt counts as an open too.
        opened.push_back(path);
        if (path == refused) {
            // The error pointer defaults to null, so it is tested before it is written.
            if (error) *error = HidOpenError::InUse;
            return nullptr;
        }
        return bus.Open(path, error);
    }
    std::unique_ptr<DeviceLock> LockDevice(const std::string& identity, DeviceLockOutcome& outcome) override {
        return bus.LockDevice(identity, outcome);
    }

    virt::VirtualHidBus bus;
    std::vector<std::string> opened;
    std::string refused;  // this path does not open
};

// Fields not set here keep the config's defaults, so the interfaces of a test differ only in these
// four values.
virt::VirtualDeviceConfig Interface(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t usagePage,
                                    const std::string& serial) {
    virt::VirtualDeviceConfig config;
    config.vendorId = vendorId;
    config.productId = productId;
    config.usagePage = usagePage;
    config.serialNumber = serial;
    return config;
}

TEST(FindCorvales, OpensAndListsOnlyTheCorvalesVendorCollections) {
    CountingBus counting;
    // A composite device's consumer-control collection with the Corvale's IDs and report
    // lengths, another maker's device, and two Corvales, one in each mode.
    counting.bus.AddDevice(Interface(kCorvaleVendorId, kProductIdNormal, 0x000C, "A1"), nullptr);
    counting.bus.AddDevice(Interface(0x1234, kProductIdNormal, 0xFF00, "B2"), nullptr);
    counting.bus.AddDevice(Interface(kCorvaleVendorId, kProductIdNormalAlt, 0xFF00, "C3"), nullptr);
    counting.bus.AddDevice(Interface(kCorvaleVendorId, kProductIdUpdate, 0xFF00, "D4"), nullptr);

    const std::vector<FoundDevice> found = FindCorvales(counting);

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].serial, "C3");
    EXPECT_EQ(found[0].mode, kModeNormal);
    EXPECT_EQ(found[0].productId, kProductIdNormalAlt);
    EXPECT_EQ(found[0].identity, "serial:C3");
    EXPECT_FALSE(found[0].busy);
    EXPECT_EQ(found[1].serial, "D4");
    EXPECT_EQ(found[1].mode, kModeUpdate);
    // Exact equality shows that the consumer-control collection and the other maker's device were
    // not opened, and that each listed path was opened once.
    EXPECT_EQ(counting.opened, (std::vector<std::string>{found[0].path, found[1].path}));
}

TEST(FindCorvales, AnInterfaceThatCannotBeOpenedIsNotListed) {
    CountingBus counting;
    counting.bus.AddDevice(Interface(kCorvaleVendorId, kProductIdNormal, 0xFF00, "E5"), nullptr);
    counting.bus.AddDevice(Interface(kCorvaleVendorId, kProductIdUpdate, 0xFF00, "F6"), nullptr);
    std::vector<std::string> paths;
    // The bus assigns the paths, so the test has to ask for them before it can refuse the first.
    ASSERT_TRUE(counting.bus.Enumerate(paths));
    ASSERT_EQ(paths.size(), 2u);
    counting.refused = paths[0];

    const std::vector<FoundDevice> found = FindCorvales(counting);

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].serial, "F6");
    // Two attempts for one result: a refused open does not end the search.
    EXPECT_EQ(counting.opened.size(), 2u);
}

}  // namespace
}  // namespace corvale::cli
