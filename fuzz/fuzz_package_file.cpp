// The command line's package file path: a file holding the input is read, checked and
// described as `corvale-fwupdate` does with a package the user names.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/package_file.h"
#include "package/firm_file.h"
#include "package/checked_package.h"
#include "package/package_listing.h"

using namespace corvale;

namespace {

const std::string& PackagePath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("corvale-fuzz-package-" + std::to_string(getpid()) + ".bin"))
            .string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = PackagePath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    std::vector<std::uint8_t> bytes;
    cli::Wording error;
    const bool read = cli::ReadPackageFile(path, bytes, error);
    std::remove(path.c_str());
    if (!read) {
        if (size != 0 || error.empty()) std::abort();  // only an empty file is refused here
        return 0;
    }
    if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();

    const CheckedPackage package = CheckedPackage::Check(std::move(bytes));
    if (package.Size() != size) std::abort();
    const PackageCheck& check = package.Verdict();
    // One listed line per image, whatever the bytes say.
    const std::string listing = ListPackage(check);
    if (static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) != check.images.size()) std::abort();
    const cli::Wording refusal = cli::PackageRefusal(path, check);
    // A package is refused exactly when the check found a problem, and then it says which.
    if (check.Accepted() != refusal.empty()) std::abort();
    if (check.images.size() > kPackageSlotCount) std::abort();
    // An accepted package offers every image it lists to the update; a refused one offers none.
    for (const PackageImage& image : check.images) {
        if (check.Accepted() && (image.check != kCheckAccepted || !package.Slots()[image.slot].IsFilled())) std::abort();
    }
    for (const CheckedSlot& slot : package.Slots()) {
        if (!slot.IsFilled()) continue;
        if (!check.Accepted() || static_cast<std::uint64_t>(slot.offset) + slot.size > size) std::abort();
    }
    return 0;
}
