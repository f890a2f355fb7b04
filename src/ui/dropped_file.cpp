/*
 * Takes the path out of a drop and reads a file whole into memory. ReadDroppedFile sets its result
 * only once all the bytes are in, so a failed step gives no value, while an empty file gives an
 * empty vector. The drop handle stays with the caller, who has to release it.
 */
#include "ui/dropped_file.h"

namespace corvale::ui {
namespace {

// Windows opens a path longer than MAX_PATH only in its extended-length form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), unless both the program and the system allow long paths.
std::wstring OpenablePath(const wchar_t* path) {
    const std::wstring given(path);
    // MAX_PATH (260) counts the terminating null, so 259 characters still fit and 260 need the
    // prefix.
    if (given.size() < MAX_PATH || given.rfind(LR"(\\?\)", 0) == 0) return given;
    if (given.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + given.substr(2);
    if (given.size() > 2 && given[1] == L':' && given[2] == L'\\') return LR"(\\?\)" + given;
    return given;
}

}  // namespace

std::wstring DroppedPath(HDROP drop) {
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    if (length == 0) return {};
    // One place more for the null that DragQueryFileW writes; the resize to the returned length
    // drops it.
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop, 0, path.data(), length + 1));
    return path;
}

std::optional<std::vector<std::uint8_t>> ReadDroppedFile(const wchar_t* path) {
    HANDLE file = CreateFileW(OpenablePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> result;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
        static_cast<std::uint64_t>(size.QuadPart) <= kMaxDroppedFileSize) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file needs no read, and a read that comes up short counts as a failure.
        if (bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read,
                                       nullptr) &&
                              read == bytes.size())) {
            result = std::move(bytes);
        }
    }
    CloseHandle(file);
    return result;
}

}  // namespace corvale::ui
