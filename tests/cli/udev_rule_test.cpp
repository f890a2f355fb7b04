// The rule the program suggests to a user who may not open the device is the rule the package
// installs, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/udev_rule.h"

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

}  // namespace
}  // namespace corvale::cli
