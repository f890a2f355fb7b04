#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// A Wine installation private to one test bed: a prefix copied from a template that is set up
// once for hidraw devices, an Xvfb display, and a wine server started inside the test bed's
// mount namespace (so that it sees the served nodes) and stopped at the end.
namespace corvale::wine {

// winebus settings of the template: no SDL bus (it would hide hidraw), and /dev watched with
// inotify instead of udevd, which knows nothing of the served nodes.
inline constexpr const char* kWinebusKey = R"(HKLM\System\CurrentControlSet\Services\winebus)";

class WineSession {
public:
    // `templateDir` is created on first use (about 10 s) and reused after; the session works on
    // a private copy. Call inside the test bed.
    static std::optional<WineSession> Start(const std::string& templateDir, std::string& error);
    WineSession(WineSession&& other) noexcept;
    WineSession& operator=(WineSession&&) = delete;
    ~WineSession();  // stops the wine server and the display

    const std::string& Prefix() const { return prefix_; }

private:
    WineSession(std::string prefix, pid_t display) : prefix_(std::move(prefix)), display_(display) {}
    std::string prefix_;
    pid_t display_;
};

// True when wine, wineserver and Xvfb can be found on PATH.
bool WineAvailable();

}  // namespace corvale::wine
