#include "tests/wine/wine_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "tests/wine/child_process.h"

namespace corvale::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kBootDeadline = 120s;
constexpr auto kCommandDeadline = 60s;
const std::string kWorkDir = "/tmp/corvale-wine";

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Wine's own messages (with WINEDEBUG channels) go to the file named by CORVALE_WINE_LOG.
int WineLog() {
    static const int fd = [] {
        const char* path = std::getenv("CORVALE_WINE_LOG");
        return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

bool Quiet(const std::vector<std::string>& argv, std::chrono::milliseconds deadline = kCommandDeadline) {
    SpawnOptions quiet;
    quiet.quiet = true;
    quiet.logFd = WineLog();
    auto code = Run(argv, deadline, quiet);
    return code && *code == 0;
}

void StopServer() {
    Quiet({"wineserver", "-k"});
    Quiet({"wineserver", "-w"});
}

// Where Debian's fonts-wine puts Wine's own fonts, and the CJK font of the test bed.
const std::string kWineFontDir = "/usr/share/wine/fonts";
constexpr const char* kSystemLinkKey = R"(HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink)";
constexpr const char* kCjkLink = "wqy-microhei.ttc,WenQuanYi Micro Hei";

// Wine's own fonts (Marlett draws the caption buttons) are loaded from the prefix's Fonts
// folder only, not from Wine's data directory; and the dialog and caption fonts link to a CJK
// font, or Japanese and Chinese captions show as boxes.
bool AddFonts(const std::string& prefix) {
    std::error_code ec;
    const fs::path fonts = fs::path(prefix) / "drive_c/windows/Fonts";
    fs::create_directories(fonts, ec);
    for (const auto& entry : fs::directory_iterator(kWineFontDir, ec)) {
        if (entry.path().extension() != ".ttf") continue;
        fs::copy_file(entry.path(), fonts / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    if (ec) return false;
    for (const char* face : {"Tahoma", "MS Shell Dlg", "MS Shell Dlg 2"}) {
        if (!Quiet({"wine", "reg", "add", kSystemLinkKey, "/v", face, "/t", "REG_MULTI_SZ", "/d", kCjkLink, "/f"})) {
            return false;
        }
    }
    return true;
}

// Boots a fresh prefix with the winebus settings, the frameless-window setting and the fonts,
// then stops its server so that every setting is saved.
bool BuildTemplate(const std::string& dir, std::string& error) {
    const std::string building = dir + ".building";
    std::error_code ec;
    fs::remove_all(building, ec);
    fs::create_directories(building, ec);
    ::setenv("WINEPREFIX", building.c_str(), 1);
    const bool ok = Quiet({"wineboot", "-i"}, kBootDeadline) &&
                    Quiet({"wine", "reg", "add", kWinebusKey, "/v", "Enable SDL", "/t", "REG_DWORD", "/d", "0", "/f"}) &&
                    Quiet({"wine", "reg", "add", kWinebusKey, "/v", "DisableUdevd", "/t", "REG_DWORD", "/d", "1", "/f"}) &&
                    Quiet({"wine", "reg", "add", R"(HKCU\Software\Wine\X11 Driver)", "/v", "Managed", "/t", "REG_SZ",
                           "/d", "N", "/f"});
    const bool fonts = ok && AddFonts(building);
    StopServer();
    if (!ok || !fonts) {
        error = ok ? "cannot add Wine's fonts (package fonts-wine) and the CJK font link to the prefix template"
                   : "cannot prepare the wine prefix template";
        fs::remove_all(building, ec);
        return false;
    }
    fs::rename(building, dir, ec);
    if (ec) error = "cannot move the prefix template into place: " + ec.message();
    return !ec;
}

bool EnsureTemplate(const std::string& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(fs::path(dir).parent_path(), ec);
    // Tests running side by side wait for the one that builds the template.
    const int lock = ::open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        error = "cannot lock the prefix template";
        if (lock >= 0) ::close(lock);
        return false;
    }
    const bool ok = fs::exists(dir + "/system.reg") || BuildTemplate(dir, error);
    ::close(lock);
    return ok;
}

// A copy-on-write view of the template when overlayfs allows it, else a plain copy.
bool PrivatePrefix(const std::string& templateDir, const std::string& prefix, std::string& error) {
    std::error_code ec;
    for (const char* d : {"/upper", "/work", "/prefix"}) fs::create_directories(kWorkDir + d, ec);
    const std::string options =
        "lowerdir=" + templateDir + ",upperdir=" + kWorkDir + "/upper,workdir=" + kWorkDir + "/work";
    if (::mount("overlay", prefix.c_str(), "overlay", 0, options.c_str()) == 0) return true;
    if (!Quiet({"cp", "-a", templateDir + "/.", prefix})) {
        error = "cannot copy the wine prefix";
        return false;
    }
    return true;
}

// Xvfb picks a free display itself and names it on fd 3.
std::optional<pid_t> StartDisplay(std::string& error) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    SpawnOptions options;
    options.quiet = true;
    options.extraFd = pipeFds[1];
    auto pid = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, options);
    ::close(pipeFds[1]);
    std::string number;
    pollfd p{pipeFds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (pid && number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[16];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (!pid || number.find('\n') == std::string::npos) {
        if (pid) KillGroup(*pid);
        error = "Xvfb did not start";
        return std::nullopt;
    }
    ::setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
    return pid;
}

}  // namespace

bool WineAvailable() { return OnPath("wine") && OnPath("wineserver") && OnPath("wineboot") && OnPath("Xvfb"); }

std::optional<WineSession> WineSession::Start(const std::string& templateDir, std::string& error) {
    ::setenv("WINEDEBUG", "-all", 0);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    auto display = StartDisplay(error);
    if (!display) return std::nullopt;
    WineSession session(kWorkDir + "/prefix", *display);
    if (!EnsureTemplate(templateDir, error) || !PrivatePrefix(templateDir, session.prefix_, error)) {
        return std::nullopt;
    }
    ::setenv("WINEPREFIX", session.prefix_.c_str(), 1);
    // A server left from the template's boot must not serve this run; then start ours away
    // from the caller's pipes.
    StopServer();
    // Persistent for a while only: should the harness be killed, the server still ends once
    // its programs (killed with the harness) are gone.
    if (!Quiet({"wineserver", "-p30"}) || !Quiet({"wine", "wineboot"}, kBootDeadline)) {
        error = "the wine server did not start";
        return std::nullopt;
    }
    return session;
}

WineSession::WineSession(WineSession&& other) noexcept
    : prefix_(std::move(other.prefix_)), display_(std::exchange(other.display_, -1)) {}

WineSession::~WineSession() {
    if (display_ < 0) return;
    StopServer();
    KillGroup(display_);
}

}  // namespace corvale::wine
