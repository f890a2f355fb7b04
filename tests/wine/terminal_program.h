#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The terminal program (corvale-fwupdate.exe) as Windows tests under the harness run it: a
// console process with its output caught in files, the small package it is given to write,
// and what its saved wire trace holds.
namespace corvale::wine {

// A file in the temporary folder, removed when this goes.
class TempFile {
public:
    explicit TempFile(const wchar_t* prefix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::wstring& Path() const { return path_; }
    // The path as the terminal program takes it on its command line.
    std::string Argument() const;
    bool Write(const std::vector<std::uint8_t>& bytes) const;
    std::string Read() const;

private:
    std::wstring path_;
};

// A console program with standard output and standard error each caught in a file and no
// input; ended at once if it still runs when this goes.
class ConsoleRun {
public:
    ConsoleRun() = default;
    ~ConsoleRun();
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    // `program` and then `args`, each quoted; false when it cannot be started.
    bool Start(const std::wstring& program, const std::vector<std::string>& args);
    bool Running() const;
    // The exit code once it has ended; nothing when it still runs after `timeout`.
    std::optional<DWORD> Wait(std::chrono::milliseconds timeout);
    std::string Output() const;
    std::string Errors() const;

private:
    PROCESS_INFORMATION info_{};
    HANDLE output_ = INVALID_HANDLE_VALUE;
    HANDLE errors_ = INVALID_HANDLE_VALUE;
};

// The last line of `text` that is not empty: the object that ends a run with --json.
std::string LastLine(const std::string& text);

// A Unix path names a file on Wine's drive Z:, which maps the Unix root.
std::wstring WindowsPath(const std::wstring& path);

// A package of two images of `version`, slots 1 (UAMC) and 2 (FWUP), of 6000 bytes each: a
// whole update with it takes seconds, not minutes.
std::vector<std::uint8_t> SmallPackage(const std::string& version);

// Output reports in a wire trace as the terminal program saves it (--trace).
int SentReports(const std::string& trace);

}  // namespace corvale::wine
