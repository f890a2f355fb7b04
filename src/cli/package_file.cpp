#include "cli/package_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>


namespace corvale::cli {

namespace {
// Far above the largest package the device can take (six images at their size limits).
constexpr std::uintmax_t kLargestPackage = 64u << 20;
}

bool ReadPackageFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        error = path + ": no such file";
        return false;
    }
    if (fs::is_directory(status)) {
        error = path + ": is a directory, not a firmware package";
        return false;
    }
    auto size = fs::file_size(path, ec);
    if (ec) {
        error = path + ": cannot be read";
        return false;
    }
    if (size == 0) {
        error = path + ": is empty";
        return false;
    }
    if (size > kLargestPackage) {
        error = path + ": is too large to be a firmware package";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    bytes.resize(static_cast<std::size_t>(size));
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        bytes.clear();
        error = path + ": cannot be read";
        return false;
    }
    return true;
}

std::string PackageRefusal(const std::string& name, const PackageCheck& check) {
    if (check.Accepted()) return {};
    if (check.problem == PackageProblem::NoImage) {
        return name + ": not a Corvale firmware package (" + DescribeProblem(check) + ")";
    }
    return name + ": damaged firmware package, nothing was written: " + DescribeProblem(check);
}

}  // namespace corvale::cli
