#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads a package file the user dropped onto the main window.
namespace corvale::ui {

// No package is this large; a bigger file is refused before anything is allocated.
inline constexpr std::uint64_t kMaxDroppedFileSize = 64u * 1024 * 1024;

// The first dropped file's path at its full length, however long; empty when there is none.
std::wstring DroppedPath(HDROP drop);

// The file's bytes, unchanged; none when it cannot be opened or read, or is too large. A path
// longer than MAX_PATH is opened in its extended-length form.
std::optional<std::vector<std::uint8_t>> ReadDroppedFile(const wchar_t* path);

}  // namespace corvale::ui
