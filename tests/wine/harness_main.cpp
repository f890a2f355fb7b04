// corvale-wine-harness: serves a virtual Corvale (or an echo device) as a hidraw node inside a
// private test bed, starts a wine server there (unless the command is a Linux one), runs one
// command (normally `wine prog.exe`) and ends with its exit code. Usage and options:
// docs/hidraw-test-bed.md.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/served_corvale.h"
#include "tests/wine/child_process.h"
#include "tests/wine/control_server.h"
#include "tests/wine/served_devices.h"
#include "tests/wine/wine_session.h"
#include "tests/wine/x_drop.h"
#include "virtual/corvale/virtual_corvale.h"
#include "virtual/hidraw/test_bed.h"

namespace {

using namespace corvale;
using namespace std::chrono_literals;

// Also replaces a successful exit code when violations were recorded, and stands for any outcome
// other than the one --expect-exit names.
constexpr int kFailed = 1;
// The code that the timeout command of GNU coreutils uses too. With --expect-exit a timeout ends
// as kFailed instead.
constexpr int kTimedOut = 124;

// `at` counts from just before the program is started, not from the previous entry.
struct Scheduled {
    std::chrono::milliseconds at;
    std::string command;
};

struct Options {
    std::string device = "normal";
    std::string model = "corvale";
    // Starts out filled, so --versions replaces or adds single selectors and leaves the others at
    // their defaults.
    std::map<std::uint8_t, std::string> versions = virt::DefaultInstalledVersions();
    std::string serial;
    // Report lengths include the report-ID byte, hence one more than the data.
    int inputLength = virt::kDeviceReportDataLength + 1;
    int outputLength = virt::kDeviceReportDataLength + 1;
    std::vector<Scheduled> schedule;
    std::vector<std::string> required;
    std::string prefixTemplate;
    std::chrono::seconds timeout{240};
    std::string traceFile;
    bool noViolations = false;
    bool verbose = false;
    bool wine = true;
    std::optional<int> expectExit;
    std::vector<std::string> command;
};

void Usage() {
    std::fputs(
        "usage: corvale-wine-harness [--device normal|update|none] [--model corvale|echo]\n"
        "         [--versions SEL=TEXT,...] [--serial TEXT] [--report-lengths IN,OUT]\n"
        "         [--at MS:COMMAND]... [--require PATH]... [--prefix-template DIR] [--timeout SEC]\n"
        "         [--trace FILE] [--no-violations] [--expect-exit N] [--verbose] [--no-wine]\n"
        "         -- command [args...]\n",
        stderr);
}

// Reads SEL=TEXT items with hexadecimal selectors. For "21=3.13,20=3.13" the first item ends at
// index 7 and sets versions[0x21] to "3.13"; the next starts at 8. When an item is bad, those
// before it are already stored, but Parse then drops the whole Options.
bool ParseVersions(const std::string& text, std::map<std::uint8_t, std::string>& versions) {
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a further comma find returns npos, and min turns that into the end of the text.
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, end - start);
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        char* stop = nullptr;
        const unsigned long selector = std::strtoul(item.c_str(), &stop, 16);
        // The number must run right up to the '=': "2g=x" stops at the g and is refused, as is
        // "100=x", whose selector does not fit a byte.
        if (stop != item.c_str() + eq || selector > 0xFF) return false;
        versions[static_cast<std::uint8_t>(selector)] = item.substr(eq + 1);
        start = end + 1;
    }
    return true;
}

// Nothing is returned for an unknown option, a missing or unsuitable value, an empty command or a
// timeout that is not positive; main then prints the usage.
std::optional<Options> Parse(int argc, char** argv) {
    Options o;
    // The environment variable wins over the directory beside the executable, and
    // --prefix-template wins over both.
    const char* templateEnv = std::getenv("CORVALE_WINE_PREFIX_TEMPLATE");
    o.prefixTemplate = templateEnv ? templateEnv
                                   : (std::filesystem::canonical("/proc/self/exe").parent_path() / "wineprefix-template").string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves `i` past it, so it may run only once the option's name
        // has matched; the && in each condition below sees to that.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Filled inside the conditions. The branches for --versions and --report-lengths are empty
        // because their conditions have already stored the result.
        std::optional<std::string> v;
        if (arg == "--") {
            // Everything after "--" belongs to the command, even words that look like the
            // harness's own options.
            o.command.assign(argv + i + 1, argv + argc);
            break;
        } else if (arg == "--device" && (v = value()) && (*v == "normal" || *v == "update" || *v == "none")) {
            o.device = *v;
        } else if (arg == "--model" && (v = value()) && (*v == "corvale" || *v == "echo")) {
            o.model = *v;
        } else if (arg == "--versions" && (v = value()) && ParseVersions(*v, o.versions)) {
        } else if (arg == "--serial" && (v = value())) {
            o.serial = *v;
        } else if (arg == "--report-lengths" && (v = value()) &&
                   std::sscanf(v->c_str(), "%d,%d", &o.inputLength, &o.outputLength) == 2) {
        } else if (arg == "--at" && (v = value()) && v->find(':') != std::string::npos) {
            // atol stops at the first colon and the command starts after it, so "1500:a:b" means
            // the command "a:b" at 1500 ms.
            o.schedule.push_back({std::chrono::milliseconds(std::atol(v->c_str())), v->substr(v->find(':') + 1)});
        } else if (arg == "--require" && (v = value())) {
            o.required.push_back(*v);
        } else if (arg == "--prefix-template" && (v = value())) {
            o.prefixTemplate = *v;
        } else if (arg == "--timeout" && (v = value())) {
            o.timeout = std::chrono::seconds(std::atol(v->c_str()));
        } else if (arg == "--trace" && (v = value())) {
            o.traceFile = *v;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--no-violations") {
            o.noViolations = true;
        } else if (arg == "--no-wine") {
            o.wine = false;
        } else if (arg == "--expect-exit" && (v = value())) {
            o.expectExit = std::atoi(v->c_str());
        } else {
            return std::nullopt;
        }
    }
    // atol yields 0 for a text that is not a number, so such a timeout is refused here as well.
    if (o.command.empty() || o.timeout.count() <= 0) return std::nullopt;
    return o;
}

// The virtual Corvale in the server child; the test asks it through the control channel.
virt::ServedModelFactory CorvaleFactory(const Options& o) {
    virt::VirtualCorvaleConfig config;
    config.startMode = o.device == "update" ? virt::DeviceMode::Update : virt::DeviceMode::Normal;
    // Main derives `plugged` from the same comparison, so the model and its node agree on whether
    // the device is there at the start.
    config.startAttached = o.device != "none";
    config.versions = o.versions;
    return test_support::ServedCorvale(config);
}

// "x-key KEYS": keys typed through X's XTEST extension into the window that has the X focus,
// as a keyboard types them (xdotool's key names, e.g. "shift+Tab Return"). Wine then takes
// them from the X server, not from a Windows program's SendInput.
std::string TypeThroughX(const std::string& keys) {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "20"};
    std::istringstream names(keys);
    // Each name becomes an argument of its own and no shell is involved, so nothing in the text
    // needs quoting.
    for (std::string name; names >> name;) argv.push_back(name);
    // Four entries are the fixed ones above: no key was named.
    if (argv.size() == 4) return "error usage: x-key KEYS";
    // Run gives nothing when xdotool cannot be started or is killed after 10 s. An empty optional
    // does not equal 0, so that is reported as an error too.
    const std::optional<int> exitCode = wine::Run(argv, 10s, {.quiet = true});
    return exitCode == 0 ? "ok" : "error xdotool failed";
}

// "x-drop TITLE|PATH": the file at the Unix PATH dropped through X onto the window TITLE.
std::string DropThroughX(const std::string& request) {
    // The first bar separates the two parts, so the path may contain further bars but the title
    // may not.
    const std::size_t bar = request.find('|');
    if (bar == std::string::npos || bar == 0 || bar + 1 == request.size()) return "error usage: x-drop TITLE|PATH";
    const std::string problem = wine::DropThroughX(request.substr(0, bar), request.substr(bar + 1), 10s);
    return problem.empty() ? "ok" : "error " + problem;
}

// The harness's own commands; the rest steer the devices.
std::string Execute(wine::ServedDevices& devices, const std::string& command) {
    // rfind from position 0 tests for a prefix. The blank belongs to it, so a bare "x-key" goes on
    // to the devices.
    if (command.rfind("x-key ", 0) == 0) return TypeThroughX(command.substr(6));
    if (command.rfind("x-drop ", 0) == 0) return DropThroughX(command.substr(7));
    return devices.Execute(command);
}

int Main(const Options& o) {
    // Checked first, before the test bed is entered or anything is started.
    for (const std::string& path : o.required) {
        if (::access(path.c_str(), R_OK) != 0) {
            const std::string reason = path + " is not there (build the windows preset first)";
            return virt::TestBedMissing(reason.c_str());
        }
    }
    if (o.wine && !wine::WineAvailable()) {
        return virt::TestBedMissing("wine, wineboot, wineserver or Xvfb not found on the PATH");
    }
    // Must come before the devices are served and Wine and the command are started, since child
    // processes inherit the mount namespace they are started in.
    if (virt::EnterHidrawTestBed() != virt::TestBedStatus::Ready) {
        return virt::TestBedMissing("hidraw test bed unavailable (needs root, /dev/fuse and mount namespaces)");
    }

    wine::ServedDevices devices;
    // With "none" the device has the normal product ID but starts unplugged.
    const std::uint16_t productId = o.device == "update" ? virt::kDeviceUpdateProductId : virt::kDeviceNormalProductId;
    virt::ServedDeviceConfig config;
    config.inputReportLength = o.inputLength;
    config.outputReportLength = o.outputLength;
    config.serial = o.serial;
    config.productId = productId;
    config.plugged = o.device != "none";
    config.reattachDelay = std::chrono::milliseconds(500);
    // The first device gets number 1, and the trace and the violations are asked for under that
    // number below.
    if (devices.Add(config, o.model == "echo" ? wine::EchoFactory() : CorvaleFactory(o)) != 1) {
        std::fputs("harness: cannot serve the device\n", stderr);
        return kFailed;
    }

    // Declared outside the `if` so that Wine lives until the reset near the end; it stays empty
    // with --no-wine.
    std::optional<wine::WineSession> session;
    if (o.wine) {
        std::string error;
        auto started = wine::WineSession::Start(o.prefixTemplate, error);
        if (!started) {
            std::fprintf(stderr, "harness: %s\n", error.c_str());
            return kFailed;
        }
        session.emplace(std::move(*started));
    }
    // Created before the command is spawned, because the command learns the port from the
    // environment it inherits. The handler holds references to `devices` and `o`, which both
    // outlive the server.
    wine::ControlServer control([&devices, &o](const std::string& command) {
        std::string reply = Execute(devices, command);
        if (o.verbose) std::fprintf(stderr, "harness: %s -> %s\n", command.c_str(), reply.c_str());
        return reply;
    });
    ::setenv("CORVALE_HARNESS_PORT", std::to_string(control.Port()).c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    auto program = wine::Spawn(o.command);
    if (!program) {
        std::fputs("harness: cannot start the command\n", stderr);
        return kFailed;
    }
    // The schedule runs beside the program and stops with it.
    std::thread scheduler([&] {
        // WaitFor serves as a sleep that the program's end cuts short: an entry at 1500 ms reached
        // after 200 ms waits 1300 ms, and an exit code instead of a timeout ends the schedule.
        // Entries run in command-line order and are not sorted by time.
        for (const Scheduled& s : o.schedule) {
            if (wine::WaitFor(*program, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            start + s.at - std::chrono::steady_clock::now()))) {
                return;
            }
            std::printf("harness: %s: %s\n", s.command.c_str(), devices.Execute(s.command).c_str());
        }
    });
    auto exitCode = wine::WaitFor(*program, o.timeout);
    if (!exitCode) {
        std::fprintf(stderr, "harness: the command did not end within %lld s\n", static_cast<long long>(o.timeout.count()));
        wine::KillGroup(*program);
    }
    // After the program's end, natural or by the kill above, the thread returns from its next
    // wait. It must be gone before the devices it steers are cleared.
    scheduler.join();

    int result = exitCode ? *exitCode : kTimedOut;
    if (o.expectExit) {
        // A timeout has been reported above already, so this message is for a wrong exit code
        // alone.
        if (exitCode && *exitCode != *o.expectExit) {
            std::fprintf(stderr, "harness: exit code %d, expected %d\n", *exitCode, *o.expectExit);
        }
        // With an expected code of 3, an exit with 3 gives 0, while an exit with 5 or a timeout
        // gives kFailed.
        result = exitCode && *exitCode == *o.expectExit ? 0 : kFailed;
    }
    // Taken while the devices still exist. A trace that cannot be written is reported but leaves
    // the result as it is.
    if (!o.traceFile.empty() && !virt::SaveWireTrace(devices.Trace(1), o.traceFile)) {
        std::fprintf(stderr, "harness: cannot write %s\n", o.traceFile.c_str());
    }
    if (o.noViolations && o.model == "corvale") {
        // The answer comes from the model itself, so this has to precede Clear. An empty answer
        // means that none were recorded.
        const std::string violations = devices.Ask(1, "violations");
        if (!violations.empty()) {
            std::fprintf(stderr, "harness: protocol violations recorded by the device:\n%s", violations.c_str());
            // A failure code already set is kept: 3 stays 3, and only 0 becomes kFailed.
            if (result == 0) result = kFailed;
        }
    }
    // Wine goes first: its device process must not see the nodes vanish under it.
    session.reset();
    devices.Clear();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = Parse(argc, argv);
    if (!options) {
        Usage();
        // Refused arguments end with 2 before anything is started.
        return 2;
    }
    return Main(*options);
}
