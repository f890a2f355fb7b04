#include "cli/device_wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/udev_rule.h"
#include "link/hid/corvale_identity.h"

// A Corvale whose node this user may not open: the program says what gives access, judged by
// the rules installed on the system.
namespace corvale::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNode = "/dev/hidraw7";

// One Corvale in normal mode whose every open is refused with EACCES.
class RefusingBackend final : public HidBackend {
public:
    bool Enumerate(std::vector<std::string>& paths) override {
        paths = {kNode};
        return true;
    }
    bool Identify(const std::string&, HidInterfaceInfo& ids) override {
        ids.vendorId = kCorvaleVendorId;
        ids.productId = kProductIdNormal;
        return true;
    }
    std::unique_ptr<HidDevice> Open(const std::string&, HidOpenError* error) override {
        if (error) *error = HidOpenError(HidOpenError::AccessDenied, DescribeSystemError(EACCES));
        return nullptr;
    }
};

// What ReportMissingDevice says on standard error with the system's files under `root`.
std::string ReportUnder(const fs::path& root) {
    RefusingBackend backend;
    Options options;
    options.waitSeconds = 0;
    FailureLog failures;
    std::ostringstream err;
    std::streambuf* const old = std::cerr.rdbuf(err.rdbuf());
    ReportMissingDevice(backend, options, false, failures, root);
    std::cerr.rdbuf(old);
    return err.str();
}

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(PermissionAdvice, TheInstalledRuleIsNamedInsteadOfOneToWrite) {
    const std::string packaged = "usr/lib/udev/rules.d/70-corvale.rules";
    const std::string local = "etc/udev/rules.d/70-corvale.rules";
    struct Case {
        const char* name;
        std::vector<std::string> rules;  // files under the root holding a rule
        std::string emptyFile;           // a file under the root left empty
        bool maskedByLink;               // /etc's rule is a link to /dev/null
        std::string installed;           // the rule named as installed; empty: the rule to write
    };
    const Case cases[] = {
        {"no rule", {}, "", false, ""},
        {"the packaged rule", {packaged}, "", false, "/" + packaged},
        {"a rule of its name in /etc, which takes the packaged one's place", {packaged, local}, "", false, "/" + local},
        {"only the rule in /etc", {local}, "", false, "/" + local},
        {"the packaged rule masked by a link to /dev/null", {packaged}, "", true, ""},
        {"the packaged rule masked by an empty file", {packaged}, local, false, ""},
        {"another package's rule", {"usr/lib/udev/rules.d/70-other.rules"}, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::temp_directory_path() / ("device_wait_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        for (const std::string& rule : c.rules) Write(root / rule, UdevRule());
        if (!c.emptyFile.empty()) Write(root / c.emptyFile, "");
        if (c.maskedByLink) {
            fs::create_directories((root / local).parent_path());
            fs::create_symlink("/dev/null", root / local);
        }

        const std::string err = ReportUnder(root);
        fs::remove_all(root);

        EXPECT_NE(err.find(std::string("A Corvale was found at ") + kNode + ", but this user may not open it"),
                  std::string::npos)
            << err;
        const bool handsOutRule = err.find(UdevRule()) != std::string::npos;
        if (c.installed.empty()) {
            EXPECT_TRUE(handsOutRule) << err;
            EXPECT_NE(err.find("with this udev rule in /etc/udev/rules.d/70-corvale.rules:"), std::string::npos) << err;
            EXPECT_EQ(err.find("is installed"), std::string::npos) << err;
        } else {
            EXPECT_FALSE(handsOutRule) << err;
            EXPECT_NE(err.find("access is installed (" + c.installed +
                               "); it applies once the device is plugged in again, or after: udevadm trigger "
                               "--subsystem-match=hidraw\n"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("for an SSH login or a service account, see the group rule in "
                               "/usr/share/doc/corvale-fwupdate/README.md."),
                      std::string::npos)
                << err;
        }
    }
}

}  // namespace
}  // namespace corvale::cli
