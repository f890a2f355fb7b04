/*
 * Gets the package bytes from the built-in copy or from the file named in the options, checks
 * them, and returns the package only when PackageRefusal has nothing to say. Each failure is
 * recorded in the FailureLog and gives nullopt, so a caller needs to test just the result.
 */
#include "cli/package_load.h"

#include <iostream>
#include <span>
#include <utility>
#include <vector>

#include "cli/package_file.h"
#include "package/embedded_package.h"
#include "texts/text_ids.h"

namespace corvale::cli {

std::optional<CheckedPackage> LoadPackage(const Options& options, FailureLog& failures) {
    if (options.packagePath.empty()) {
        const std::span<const std::uint8_t> embedded = EmbeddedPackage();
        if (!embedded.empty()) {
            CheckedPackage package = CheckedPackage::Check(std::vector<std::uint8_t>(embedded.begin(), embedded.end()));
            // The empty path selects the built-in wording.
            const Wording refusal = PackageRefusal("", package.Verdict());
            if (refusal.empty()) return package;
            std::cerr << Text(text::kCannotFormatFirmware) << std::endl;
            failures.Fail(refusal);
            return std::nullopt;
        }
        std::cerr << Text(text::kCannotFormatFirmware) << std::endl;
        failures.Fail({text::kBuiltInPackageMissing});
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    Wording error;
    if (!ReadPackageFile(options.packagePath, bytes, error)) {
        failures.Fail(error);
        return std::nullopt;
    }
    CheckedPackage package = CheckedPackage::Check(std::move(bytes));
    const Wording refusal = PackageRefusal(options.packagePath, package.Verdict());
    if (refusal.empty()) return package;
    failures.Fail(refusal);
    return std::nullopt;
}

// Entry n of the result answers for slot n of the package, so both must keep the same slot order.
SlotsPresent PresentSlots(const CheckedPackage& package) {
    SlotsPresent present{};
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) present[slot] = package.Slots()[slot].IsFilled();
    return present;
}

}  // namespace corvale::cli
