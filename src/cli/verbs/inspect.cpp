// inspect FILE: the images of a package file, as `corvale-pkg inspect` lists them.
#include <iostream>
#include <utility>

#include "cli/exit_codes.h"
#include "cli/package_file.h"
#include "cli/utf8.h"
#include "cli/verbs/verb.h"
#include "package/checked_package.h"
#include "package/package_listing.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

void AddOptions(CLI::App& command, Options& options) {
    // The empty type name keeps CLI11 from adding its own type label to FILE in the help.
    command.add_option("FILE", options.inspectPath, "The package file")->required()->type_name("");
}

// A package that fails the check is still listed in full before the failure is recorded, so the
// user can see the verdict on each image. Only a file that cannot be read ends the run without a
// listing.
VerbResult Run(RunContext& context) {
    const Options& options = context.options;
    std::vector<std::uint8_t> bytes;
    Wording error;
    if (!ReadPackageFile(options.inspectPath, bytes, error)) {
        context.failures.Fail(error);
        return {kExitBadPackage};
    }
    // `bytes` is moved from here, so the size reported below comes from the package.
    const CheckedPackage package = CheckedPackage::Check(std::move(bytes));
    const PackageCheck& check = package.Verdict();
    VerbResult result;
    if (options.json) {
        // Starting from an array makes a package without images give [] instead of null.
        nlohmann::json images = nlohmann::json::array();
        for (const PackageImage& image : check.images) {
            images.push_back({{"slot", image.slot},
                              {"mark", std::string(image.mark)},
                              {"offset", image.offset},
                              {"size", image.size},
                              {"version", ToUtf8(image.version)},
                              {"check", CheckVerdict(image.check)}});
        }
        // The conditional needs the same type in both arms, hence the explicit json around null
        // and the problem text.
        result.json = {{"file", options.inspectPath},
                       {"size", package.Size()},
                       {"accepted", check.Accepted()},
                       {"problem", check.Accepted() ? nlohmann::json(nullptr) : nlohmann::json(DescribeProblem(check))},
                       {"trailingBytes", check.trailingBytes},
                       {"images", images}};
        result.indent = 2;
    } else {
        const ListingWords words{Text(text::kListingSlot),     Text(text::kListingBytes),
                                 Text(text::kListingVersion),  Text(text::kListingCheck),
                                 Text(text::kVerdictAccepted), Text(text::kVerdictBodyFailed),
                                 Text(text::kVerdictNotRecognised)};
        std::cout << ListPackage(check, words);
    }
    // A warning only: it leaves the exit code alone, and it goes to standard error so that the
    // JSON on standard output stays parseable.
    if (check.trailingBytes != 0) {
        std::cerr << Text(text::kWarningLine, {Text(text::kTrailingBytes, {std::to_string(check.trailingBytes)})})
                  << std::endl;
    }
    // The exit code follows this wording: empty means the package is accepted, anything else is
    // recorded as the failure and returned as a bad package.
    const Wording refusal = PackageRefusal(options.inspectPath, check);
    if (refusal.empty()) {
        result.exitCode = kExitOk;
    } else {
        context.failures.Fail(refusal);
        result.exitCode = kExitBadPackage;
    }
    return result;
}

}  // namespace

extern const Verb kInspectVerb{"inspect", "Show the images of a firmware package file", false, DeviceUse::None,
                               AddOptions, Run};

}  // namespace corvale::cli
