/*
 * Reads a package file into memory, with its own refusal for each kind of failure, and words the
 * verdict of the package check. The reader looks at the file's status and size before it opens the
 * file; PackageRefusal only turns a check already made into a message.
 */
#include "cli/package_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "texts/text_ids.h"

namespace corvale::cli {

namespace {
// Far above the largest package the device can take (six images at their size limits).
constexpr std::uintmax_t kLargestPackage = 64u << 20;
}

bool ReadPackageFile(const std::string& path, std::vector<std::uint8_t>& bytes, Wording& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        error = {text::kNoSuchFile, {path}};
        return false;
    }
    if (fs::is_directory(status)) {
        error = {text::kIsDirectory, {path}};
        return false;
    }
    auto size = fs::file_size(path, ec);
    if (ec) {
        error = {text::kCannotRead, {path}};
        return false;
    }
    if (size == 0) {
        error = {text::kFileEmpty, {path}};
        return false;
    }
    // Tested before the buffer is resized, so an oversized file costs no memory; exactly 64 MiB
    // still passes.
    if (size > kLargestPackage) {
        error = {text::kFileTooLarge, {path}};
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    bytes.resize(static_cast<std::size_t>(size));
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        // A file that shrank after its size was taken fails the read; the buffer is emptied so
        // that no partial bytes remain.
        bytes.clear();
        error = {text::kCannotRead, {path}};
        return false;
    }
    return true;
}

Wording PackageRefusal(const std::string& path, const PackageCheck& check) {
    if (check.Accepted()) return {};
    // An empty path leaves the file name out of the message.
    const bool builtIn = path.empty();
    if (check.problem == PackageProblem::NoImage) {
        if (builtIn) return {text::kBuiltInNotAPackage, {DescribeProblem(check)}};
        return {text::kNotAPackage, {path, DescribeProblem(check)}};
    }
    if (builtIn) return {text::kBuiltInDamaged, {DescribeProblem(check)}};
    return {text::kDamagedPackage, {path, DescribeProblem(check)}};
}

}  // namespace corvale::cli
