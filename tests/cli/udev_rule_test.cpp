// The rule the program suggests to a user who may not open the device is the rule the package
// installs, byte for byte; that rule and the group rule for machines without a logged-in user
// both cover every product ID of the device.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/udev_rule.h"
#include "link/hid/corvale_identity.h"

namespace corvale::cli {
namespace {

std::string ReadRules(const char* path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(UdevRule, IsTheShippedRule) {
    const std::string shipped = ReadRules(CORVALE_UDEV_RULE_FILE);
    EXPECT_EQ(std::string(UdevRule()), shipped);
    EXPECT_NE(shipped.find("ATTRS{idVendor}==\"2f7c\""), std::string::npos);
}

// Every product ID of the identity table opens, whichever mode it stands for: to the user
// logged in at the machine, and with the group rule also to the group's members.
TEST(UdevRule, GrantsEveryProductOfTheIdentityTable) {
    struct Case {
        const char* file;
        std::string access;  // what each line grants
    };
    const Case cases[] = {
        {CORVALE_UDEV_RULE_FILE, ", TAG+=\"uaccess\"\n"},
        {CORVALE_GROUP_UDEV_RULE_FILE, ", MODE=\"0660\", GROUP=\"corvale\", TAG+=\"uaccess\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string rules = ReadRules(c.file);
        for (const CorvaleProduct& product : kCorvaleProducts) {
            char line[96];
            std::snprintf(line, sizeof line, "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", "
                          "ATTRS{idProduct}==\"%04x\"", kCorvaleVendorId, product.productId);
            EXPECT_NE(rules.find(line + c.access), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace corvale::cli
