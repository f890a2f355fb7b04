/*
 * Writes and flushes a temporary file, then moves it over the target; when a step fails after its
 * creation, the error text is taken first and the temporary file deleted.
 */
#include "cli/atomic_file.h"

#include <windows.h>

#include "link/hid/hid_system_error.h"

namespace corvale::cli {

namespace {

// Call it straight after the failing function, since later API calls may replace the thread's last
// error.
std::string LastErrorText() {
    const HidSystemError error = DescribeSystemError(static_cast<int>(GetLastError()));
    return error.text.empty() ? "error " + std::to_string(error.code) : error.text;
}

}  // namespace

bool ReplaceFileAtomically(const std::filesystem::path& path, const std::string& contents, std::string& error) {
    // One program's temporary file is never another's.
    const std::wstring temp = path.wstring() + L".tmp." + std::to_wstring(GetCurrentProcessId());
    const HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = LastErrorText();
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                    written == contents.size() && FlushFileBuffers(file);
    if (!ok) error = LastErrorText();
    // The file was opened without sharing, so it must be closed before it can be moved or deleted.
    CloseHandle(file);
    if (ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    if (ok) error = LastErrorText();
    DeleteFileW(temp.c_str());
    return false;
}

}  // namespace corvale::cli
