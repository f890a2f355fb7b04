#include "cli/package_inspection.h"

#include "cli/utf8.h"
#include "package/firm_file.h"
#include "package/firmware_package.h"

namespace corvale::cli {

namespace {

const char* Verdict(int check) {
    switch (check) {
    case kCheckAccepted: return "ok";
    case kCheckBodyFailed: return "body check failed";
    default: return "not recognised";
    }
}

}  // namespace

std::string DescribePackage(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> copy(bytes);  // the checks rewrite bytes while they run
    FirmwarePackage package;
    if (!package.Load(copy.data(), static_cast<std::uint32_t>(copy.size()))) return {};
    std::string text;
    for (std::size_t slot = 0; slot < package.slots.size(); ++slot) {
        auto& entry = package.slots[slot];
        if (!entry.IsFilled()) continue;
        CFirmFile checker;
        int check = checker.CheckImage(entry.image.get(), entry.size);
        std::string version = ToUtf8(entry.versionText);
        text += "slot " + std::to_string(slot) + "  " + std::string(kImageKinds[slot].mark) + "  " +
                std::to_string(entry.size) + " bytes  version " + (version.empty() ? "-" : version) + "  " +
                Verdict(check) + "\n";
    }
    return text;
}

}  // namespace corvale::cli
