// corvale-wine-idle: what the Windows program costs while it waits in its main window with no
// Corvale attached, under Wine, with 0 and with 20 HID devices of other makers served through
// the hidraw test bed. Wine's own processes are measured first without the program, then the
// program is started and every process of the run is measured again. Costs are CPU time read
// from /proc (utime + stime), which the machine's other load does not inflate.
//
//   corvale-wine-idle [--program EXE] [--seconds N] [--settle N] [--others N,...]
//
// Needs root, /dev/fuse, Wine and Xvfb (the Wine harness's test bed) and xdotool, which accepts
// the terms the way a user would, with the mouse; exit 77 without them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/child_process.h"
#include "tests/wine/wine_session.h"
#include "virtual/hidraw/served_hid_device.h"
#include "virtual/hidraw/test_bed.h"

namespace {

using namespace corvale;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string program = CORVALE_WINDOWS_PROGRAM;
    std::chrono::seconds span{20};
    std::chrono::seconds settle{10};
    std::vector<int> others{0, 20};
};

std::optional<Options> Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (arg == "--program") {
            o.program = value;
        } else if (arg == "--seconds" && std::atoi(value.c_str()) > 0) {
            o.span = std::chrono::seconds(std::atoi(value.c_str()));
        } else if (arg == "--settle" && std::atoi(value.c_str()) >= 0) {
            o.settle = std::chrono::seconds(std::atoi(value.c_str()));
        } else if (arg == "--others") {
            o.others.clear();
            std::istringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) o.others.push_back(std::atoi(item.c_str()));
        } else {
            return std::nullopt;
        }
    }
    return o;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string MountNamespace(const std::string& pid) {
    char link[64] = {};
    const ssize_t n = ::readlink(("/proc/" + pid + "/ns/mnt").c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

struct ProcessCpu {
    std::string name;       // comm
    std::string command;    // cmdline, arguments joined by blanks
    double seconds = 0;     // utime + stime
};

// Every process of this test bed (its own mount namespace) except this program, the device
// servers and the display: Wine's processes and the program under test.
std::map<int, ProcessCpu> WineProcesses(const std::set<int>& excluded) {
    static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::string own = MountNamespace("self");
    std::map<int, ProcessCpu> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const int number = std::atoi(pid.c_str());
        if (number == ::getpid() || excluded.count(number) != 0 || MountNamespace(pid) != own) continue;
        const std::string stat = ReadText("/proc/" + pid + "/stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcessCpu cpu;
        cpu.name = stat.substr(open + 1, close - open - 1);
        if (cpu.name == "Xvfb") continue;
        // After the name: state (field 3) ... utime (14), stime (15).
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
            if (index == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
        }
        cpu.seconds = static_cast<double>(utime + stime) / tick;
        cpu.command = ReadText("/proc/" + pid + "/cmdline");
        for (char& c : cpu.command) {
            if (c == '\0') c = ' ';
        }
        found[number] = cpu;
    }
    ::closedir(proc);
    return found;
}

// CPU seconds each process used over `span`; processes that came or went meanwhile count
// with what they used while both readings saw them.
std::map<int, ProcessCpu> MeasureSpan(const std::set<int>& excluded, std::chrono::seconds span, double& wall) {
    const auto before = WineProcesses(excluded);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const auto after = WineProcesses(excluded);
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::map<int, ProcessCpu> used;
    for (const auto& [pid, cpu] : after) {
        auto was = before.find(pid);
        if (was == before.end()) continue;
        used[pid] = cpu;
        used[pid].seconds = cpu.seconds - was->second.seconds;
    }
    return used;
}

// The terms dialog comes first; the watcher starts once they are accepted. The clicks land on
// the accept button and then on OK, in the English dialog's layout.
bool AcceptTerms() {
    const std::string clicks = "w=$(xdotool search --sync --name 'Licensing Agreement' | head -1) && sleep 1 && "
                               "xdotool mousemove --window $w 21 295 click 1 && sleep 0.5 && "
                               "xdotool mousemove --window $w 426 344 click 1 && "
                               "xdotool search --sync --name 'Corvale FW-Updater' >/dev/null";
    wine::SpawnOptions quiet;
    quiet.quiet = true;
    auto clicked = wine::Run({"sh", "-c", clicks}, std::chrono::seconds(60), quiet);
    return clicked && *clicked == 0;
}

double Percent(double cpu, double wall) { return wall > 0 ? 100.0 * cpu / wall : 0; }

void PrintBreakdown(const std::map<int, ProcessCpu>& used, double wall) {
    for (const auto& [pid, cpu] : used) {
        if (cpu.seconds <= 0) continue;
        std::printf("      %-16s %6.2f %%  %s\n", cpu.name.c_str(), Percent(cpu.seconds, wall), cpu.command.substr(0, 60).c_str());
    }
}

double Total(const std::map<int, ProcessCpu>& used) {
    double sum = 0;
    for (const auto& entry : used) sum += entry.second.seconds;
    return sum;
}

struct CaseFigures {
    double wineAlone = 0;   // % of one core, before the program starts
    double program = 0;     // the program's own process
    double allWine = 0;     // every Wine process with the program running
};

std::optional<CaseFigures> RunCase(const Options& o, int others) {
    std::vector<std::unique_ptr<virt::ServedHidDevice>> devices;
    std::set<int> excluded;
    for (int i = 0; i < others; ++i) {
        virt::ServedDeviceConfig config;
        config.vendorId = static_cast<std::uint16_t>(0x1000 + i);
        config.productId = static_cast<std::uint16_t>(0x0100 + i);
        config.name = "Other device";
        auto device = virt::ServedHidDevice::Start(config, nullptr);
        if (!device) {
            std::fprintf(stderr, "corvale-wine-idle: cannot serve device %d\n", i + 1);
            return std::nullopt;
        }
        excluded.insert(device->ServerPid());
        devices.push_back(std::move(device));
    }
    std::string error;
    const char* templateEnv = std::getenv("CORVALE_WINE_PREFIX_TEMPLATE");
    auto session = wine::WineSession::Start(templateEnv ? templateEnv : CORVALE_WINE_PREFIX_TEMPLATE, error);
    if (!session) {
        std::fprintf(stderr, "corvale-wine-idle: %s\n", error.c_str());
        return std::nullopt;
    }
    CaseFigures figures;
    std::printf("\n%d other HID devices\n", others);
    // Wine's device manager picks the served nodes up after its start; 5 s was seen to be
    // too short for 20 nodes on a loaded machine.
    std::this_thread::sleep_for(o.settle);
    double wall = 0;
    auto alone = MeasureSpan(excluded, o.span, wall);
    figures.wineAlone = Percent(Total(alone), wall);
    std::printf("  Wine alone, no program: %.2f %% of one core over %.1f s\n", figures.wineAlone, wall);
    PrintBreakdown(alone, wall);

    wine::SpawnOptions quiet;
    quiet.quiet = true;
    auto program = wine::Spawn({"wine", o.program}, quiet);
    if (!program) {
        std::fputs("corvale-wine-idle: cannot start the program\n", stderr);
        return std::nullopt;
    }
    if (!AcceptTerms()) {
        std::fputs("corvale-wine-idle: the terms dialog could not be accepted\n", stderr);
        wine::KillGroup(*program);
        return std::nullopt;
    }
    std::this_thread::sleep_for(o.settle);
    auto running = MeasureSpan(excluded, o.span, wall);
    const std::string name = o.program.substr(o.program.find_last_of('/') + 1);
    bool seen = false;
    for (const auto& [pid, cpu] : running) {
        if (cpu.command.find(name) == std::string::npos || cpu.name.rfind("wine", 0) == 0) continue;
        figures.program += Percent(cpu.seconds, wall);
        seen = true;
    }
    figures.allWine = Percent(Total(running), wall);
    std::printf("  the program, idle in its main window: %.2f %% of one core over %.1f s\n", figures.program, wall);
    std::printf("  every Wine process with the program: %.2f %%\n", figures.allWine);
    PrintBreakdown(running, wall);
    const bool ended = wine::WaitFor(*program, std::chrono::milliseconds(0)).has_value();
    wine::KillGroup(*program);
    if (!seen || ended) {
        std::fputs("corvale-wine-idle: the program was not running through the measurement\n", stderr);
        return std::nullopt;
    }
    // Wine goes first: its device process must not see the nodes vanish under it.
    session.reset();
    devices.clear();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = Parse(argc, argv);
    if (!options) {
        std::fputs("usage: corvale-wine-idle [--program EXE] [--seconds N] [--settle N] [--others N,...]\n", stderr);
        return 2;
    }
    if (::access(options->program.c_str(), R_OK) != 0) {
        const std::string reason = options->program + " is not there (build the windows preset first)";
        return virt::TestBedMissing(reason.c_str());
    }
    if (!wine::WineAvailable() || ::system("command -v xdotool >/dev/null") != 0) {
        return virt::TestBedMissing("wine, wineboot, wineserver, Xvfb or xdotool not found on the PATH");
    }
    // The English dialogs, whose layout AcceptTerms clicks in.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    if (virt::EnterHidrawTestBed() != virt::TestBedStatus::Ready) {
        return virt::TestBedMissing("hidraw test bed unavailable (needs root, /dev/fuse and mount namespaces)");
    }
    std::printf("Windows program idle under Wine, no Corvale: %lld s per case (CPU time from /proc)\n",
                static_cast<long long>(options->span.count()));
    std::vector<std::pair<int, CaseFigures>> table;
    for (int others : options->others) {
        auto figures = RunCase(*options, others);
        if (!figures) return 1;
        table.emplace_back(others, *figures);
    }
    std::printf("\n%-22s %12s %12s %14s\n", "other HID devices", "Wine alone", "program", "all with it");
    for (const auto& [others, f] : table) {
        std::printf("%-22d %10.2f %% %10.2f %% %12.2f %%\n", others, f.wineAlone, f.program, f.allWine);
    }
    return 0;
}
