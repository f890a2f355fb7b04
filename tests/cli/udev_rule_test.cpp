// The rule the program suggests to a user who may not open the device is the rule the package
// installs, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/udev_rule.h"
#include "link/hid/corvale_identity.h"

namespace corvale::cli {
namespace {

TEST(UdevRule, IsTheShippedRule) {
    std::ifstream file(CORVALE_UDEV_RULE_FILE, std::ios::binary);
    ASSERT_TRUE(file) << CORVALE_UDEV_RULE_FILE;
    std::ostringstream shipped;
    shipped << file.rdbuf();
    EXPECT_EQ(std::string(UdevRule()), shipped.str());
    EXPECT_NE(shipped.str().find("ATTRS{idVendor}==\"2f7c\""), std::string::npos);
}

// Every product ID of the identity table opens to the user, whichever mode it stands for.
TEST(UdevRule, GrantsEveryProductOfTheIdentityTable) {
    const std::string rule = UdevRule();
    for (const CorvaleProduct& product : kCorvaleProducts) {
        char line[96];
        std::snprintf(line, sizeof line, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"", kCorvaleVendorId,
                      product.productId);
        EXPECT_NE(rule.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace corvale::cli
