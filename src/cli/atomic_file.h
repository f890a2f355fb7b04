#pragma once

#include <filesystem>
#include <string>

// A file replaced whole: the contents go to a temporary file beside it, reach the disk, and
// the temporary file is renamed over the old one, so that a reader finds the old file or the
// new one, never a part, also when the program or the machine stops half-way.
namespace corvale::cli {

// False, with the system's words in `error`, when the file cannot be replaced (it is then as
// it was, and no temporary file is left).
bool ReplaceFileAtomically(const std::filesystem::path& path, const std::string& contents, std::string& error);

}  // namespace corvale::cli
