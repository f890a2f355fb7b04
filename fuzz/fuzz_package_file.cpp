// The command line's package file path: a file holding the input is read, recognised and
// described as `corvale-fwupdate` does with a package the user names.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/package_file.h"
#include "package/firm_file.h"
#include "package/firmware_package.h"
#include "package/package_check.h"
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

    const PackageCheck check = CheckPackage(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // One listed line per image, whatever the bytes say.
    const std::string listing = ListPackage(check);
    if (static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) != check.images.size()) std::abort();
    const cli::Wording refusal = cli::PackageRefusal(path, check);
    // A package is refused exactly when the check found a problem, and then it says which.
    if (check.Accepted() != refusal.empty()) std::abort();
    if (check.images.size() > kPackageSlotCount) std::abort();
    // An accepted package is one the reader takes whole: every image it lists gets a slot.
    if (check.Accepted()) {
        std::vector<std::uint8_t> copy(bytes);
        FirmwarePackage package;
        if (!package.Load(copy.data(), static_cast<std::uint32_t>(copy.size()))) std::abort();
        for (const PackageImage& image : check.images) {
            if (image.check != kCheckAccepted || !package.slots[image.slot].IsFilled()) std::abort();
        }
    }
    return 0;
}
