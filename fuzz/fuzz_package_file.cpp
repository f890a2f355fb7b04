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
#include "cli/package_inspection.h"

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
    std::string error;
    const bool read = cli::ReadPackageFile(path, bytes, error);
    std::remove(path.c_str());
    if (!read) {
        if (size != 0 || error.empty()) std::abort();  // only an empty file is refused here
        return 0;
    }
    if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();

    const bool package = cli::IsFirmwarePackage(bytes);
    const std::string description = cli::DescribePackage(bytes);
    // Both say whether the bytes hold an image the updater can place in a slot.
    if (package == description.empty()) std::abort();
    return 0;
}
