/*
 * Looks for the local rule first and for the packaged one only when no local entry exists.
 */
#include "cli/installed_udev_rule.h"

#include <system_error>

namespace corvale::cli {

namespace {

// Relative on purpose: joining an absolute path to the root would drop the root.
constexpr const char* kLocalRule = "etc/udev/rules.d/70-corvale.rules";
constexpr const char* kPackagedRule = "usr/lib/udev/rules.d/70-corvale.rules";

bool HoldsRules(const std::filesystem::path& file) {
    // A failed file_size returns the largest value, which passes the size test, so the error is
    // checked too.
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) > 0 && !error;
}

}  // namespace

std::optional<std::string> InstalledUdevRule(const std::filesystem::path& root) {
    std::error_code error;
    const std::filesystem::path local = root / kLocalRule;
    // The link itself is examined, not its target, so even a dangling link counts as an entry that
    // masks.
    if (std::filesystem::symlink_status(local, error).type() != std::filesystem::file_type::not_found) {
        if (HoldsRules(local)) return "/" + std::string(kLocalRule);
        return std::nullopt;
    }
    if (HoldsRules(root / kPackagedRule)) return "/" + std::string(kPackagedRule);
    return std::nullopt;
}

}  // namespace corvale::cli
