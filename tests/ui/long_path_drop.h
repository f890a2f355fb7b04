#pragma once

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A dropped file as a user with deep folders drops one: a path longer than MAX_PATH, and the
// HDROP the shell hands over for it.
namespace corvale::uitest {

// `bytes` in a file whose path is `length` characters long, in folders made for it under the
// temporary folder; all removed when this goes.
class LongPathFile {
public:
    LongPathFile(std::size_t length, const std::vector<std::uint8_t>& bytes) {
        wchar_t temp[MAX_PATH];
        path_.assign(temp, GetTempPathW(MAX_PATH, temp));
        if (path_.empty() || path_.back() != L'\\') path_ += L'\\';
        constexpr std::size_t kNameLength = 20;
        while (path_.size() + kNameLength < length) {
            path_ += std::wstring(std::min<std::size_t>(100, length - kNameLength - path_.size()), L'd') + L"\\";
            folders_.push_back(path_);
            if (!CreateDirectoryW(Extended(path_).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return;
        }
        if (path_.size() + 4 > length) return;
        path_ += std::wstring(length - 4 - path_.size(), L'p') + L".pkg";
        HANDLE file = CreateFileW(Extended(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        written_ = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size();
        CloseHandle(file);
    }
    ~LongPathFile() {
        DeleteFileW(Extended(path_).c_str());
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
            RemoveDirectoryW(Extended(*folder).c_str());
        }
    }
    LongPathFile(const LongPathFile&) = delete;
    LongPathFile& operator=(const LongPathFile&) = delete;

    bool Written() const { return written_; }
    const std::wstring& Path() const { return path_; }

private:
    static std::wstring Extended(const std::wstring& path) { return LR"(\\?\)" + path; }

    std::wstring path_;
    std::vector<std::wstring> folders_;
    bool written_ = false;
};

// An HDROP as the shell hands one over: a DROPFILES header, then the path, double-nul ended.
// The receiver frees it (DragFinish).
inline HDROP MakeDrop(const std::wstring& path) {
    const SIZE_T size = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, size);
    if (memory == nullptr) return nullptr;
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<BYTE*>(header) + sizeof(DROPFILES), path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

}  // namespace corvale::uitest
