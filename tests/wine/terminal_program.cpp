/*
 * Runs a console program as a child process with its output and error streams redirected to
 * temporary files, and supplies the input files and text helpers that go with such a run. Start
 * must come first: it opens the stream files and creates the process that Running, Wait and the
 * destructor then work on. The output is read back through the parent's own handles, because
 * closing the last handle deletes those files. Handles and temporary paths belong to the objects
 * that made them and are released in their destructors.
 */
#include "tests/wine/terminal_program.h"

#include <sstream>

#include "tools/image_maker.h"

namespace corvale::wine {
namespace {

std::wstring NewTempPath(const wchar_t* prefix) {
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    // With 0 as its number GetTempFileNameW picks an unused name and also creates the empty file,
    // which reserves the name. An empty path tells callers that this failed.
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, prefix, 0, path) == 0) return {};
    return path;
}

// An empty file the child inherits as an output; it goes when the last handle closes.
HANDLE InheritableOutput() {
    const std::wstring path = NewTempPath(L"cvo");
    if (path.empty()) return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The whole file from its start, whatever the handle's position (the child moved it).
std::string ReadAll(HANDLE file) {
    std::string text;
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    for (;;) {
        OVERLAPPED at{};
        // An explicit offset makes each read continue where the collected text ends. For 5000
        // bytes the reads start at 0 and 4096, and the one at 5000 finds the end of the file and
        // finishes the loop.
        at.Offset = static_cast<DWORD>(text.size());
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, &at) || read == 0) return text;
        text.append(buffer, read);
    }
}

// Widens each char by itself without decoding, so it suits ASCII text only.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring Quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

}  // namespace

TempFile::TempFile(const wchar_t* prefix) : path_(NewTempPath(prefix)) {}

TempFile::~TempFile() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
}

std::string TempFile::Argument() const {
    // GetTempPath names a folder of ASCII letters under Wine and on a test machine.
    return std::string(path_.begin(), path_.end());
}

bool TempFile::Write(const std::vector<std::uint8_t>& bytes) const {
    // Share mode 0 makes the open fail while another handle to the file is open. CREATE_ALWAYS
    // discards the old content, so a write replaces the file instead of adding to it.
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

// A file that cannot be opened reads as empty text, just like an empty file, because ReadAll
// accepts the invalid handle.
std::string TempFile::Read() const {
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string text = ReadAll(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return text;
}

ConsoleRun::~ConsoleRun() {
    if (info_.hProcess != nullptr) {
        if (Running()) {
            TerminateProcess(info_.hProcess, 99);
            // TerminateProcess only requests the end, so this gives the child up to five seconds
            // to go and release its inherited handles before ours are closed.
            WaitForSingleObject(info_.hProcess, 5000);
        }
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    for (HANDLE file : {output_, errors_}) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
}

// Call it once per object, since it overwrites the handles the destructor closes. When it fails,
// stream files already opened stay in the members for the destructor.
bool ConsoleRun::Start(const std::wstring& program, const std::vector<std::string>& args) {
    output_ = InheritableOutput();
    errors_ = InheritableOutput();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Reading from NUL gives end of file at once, so a child that asks for input does not hang.
    // The handle must be inheritable like the two outputs.
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (output_ == INVALID_HANDLE_VALUE || errors_ == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
        return false;
    }
    std::wstring commandLine = Quoted(program);
    for (const std::string& arg : args) commandLine += L" " + Quoted(Widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output_;
    startup.hStdError = errors_;
    // CreateProcessW may write into the command line, hence the mutable data(). The TRUE lets the
    // child inherit the three standard handles.
    const bool started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info_) != FALSE;
    CloseHandle(input);
    // A null hProcess is how Running, Wait and the destructor recognise that no process exists.
    if (!started) info_ = {};
    return started;
}

bool ConsoleRun::Running() const {
    // A wait of zero only polls. Unlike a look at the exit code, it cannot mistake a program that
    // exited with 259 (STILL_ACTIVE) for a running one.
    return info_.hProcess != nullptr && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

// A time-out leaves the child running, so the call can be repeated. A process that was never
// started also gives nullopt.
std::optional<DWORD> ConsoleRun::Wait(std::chrono::milliseconds timeout) {
    DWORD code = 0;
    if (info_.hProcess == nullptr ||
        WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(info_.hProcess, &code)) {
        return std::nullopt;
    }
    return code;
}

std::string ConsoleRun::Output() const { return ReadAll(output_); }

std::string ConsoleRun::Errors() const { return ReadAll(errors_); }

std::string LastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        // The carriage return goes before the empty test, so a blank Windows line does not count:
        // "a\r\nb\r\n\r\n" gives "b". Text without any filled line gives an empty string.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) last = line;
    }
    return last;
}

std::wstring WindowsPath(const std::wstring& path) {
    // Only the drive is added and the slashes stay: "/tmp/a" becomes "Z:/tmp/a". Other paths come
    // back unchanged.
    return !path.empty() && path[0] == L'/' ? L"Z:" + path : path;
}

std::vector<std::uint8_t> SmallPackage(const std::string& version) {
    std::vector<std::uint8_t> package;
    for (ImageKind kind : {kImageUamc, kImageFwup}) {
        maker::ImageSpec spec;
        spec.kind = kind;
        spec.size = 6000;
        spec.versionText = version;
        const std::vector<std::uint8_t> image = maker::MakeImage(spec);
        package.insert(package.end(), image.begin(), image.end());
    }
    return package;
}

int SentReports(const std::string& trace) {
    std::istringstream lines(trace);
    int sent = 0;
    for (std::string line; std::getline(lines, line);) {
        // Matches the exact text without spaces and counts a line at most once, so it relies on
        // the trace having one entry per line.
        if (line.find("\"dir\":\"out\"") != std::string::npos) ++sent;
    }
    return sent;
}

}  // namespace corvale::wine
