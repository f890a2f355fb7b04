#include "cli/package_load.h"

#include <iostream>
#include <span>

#include "cli/package_file.h"
#include "package/embedded_package.h"
#include "package/package_check.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

PackageCheck CheckPackageBytes(std::vector<std::uint8_t>& bytes) {
    return CheckPackage(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace

bool LoadPackage(const Options& options, FailureLog& failures, std::vector<std::uint8_t>& bytes) {
    if (options.packagePath.empty()) {
        const std::span<const std::uint8_t> embedded = EmbeddedPackage();
        if (!embedded.empty()) {
            // The check rewrites the bytes while it runs.
            bytes.assign(embedded.begin(), embedded.end());
            const Wording refusal = PackageRefusal("", CheckPackageBytes(bytes));
            if (refusal.empty()) return true;
            std::cerr << Text(text::kCannotFormatFirmware) << std::endl;
            failures.Fail(refusal);
            return false;
        }
        std::cerr << Text(text::kCannotFormatFirmware) << std::endl;
        failures.Fail({text::kBuiltInPackageMissing});
        return false;
    }
    Wording error;
    if (!ReadPackageFile(options.packagePath, bytes, error)) {
        failures.Fail(error);
        return false;
    }
    const Wording refusal = PackageRefusal(options.packagePath, CheckPackageBytes(bytes));
    if (refusal.empty()) return true;
    failures.Fail(refusal);
    return false;
}

SlotsPresent PresentSlots(std::vector<std::uint8_t> package) {
    SlotsPresent present{};
    for (const PackageImage& image : CheckPackageBytes(package).images) {
        if (image.slot >= 0 && image.slot < static_cast<int>(kSlotCount)) present[static_cast<std::size_t>(image.slot)] = true;
    }
    return present;
}

}  // namespace corvale::cli
