// corvale-perf: what an update costs. Prints one table: the package code's speed, the host's
// own throughput through command 138, the default package over the modelled full-speed link
// against the link's lower bound, the CPU the process uses meanwhile, the idle watcher's CPU,
// and the peak memory of a whole update (run in a child process of its own).
//
//   corvale-perf            the default package; about three minutes
//   corvale-perf --quick    a 320 KiB package and short watcher spans; under a minute
//   corvale-perf --watcher  the idle watcher alone (15 s per case; 3 s with --quick)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "package/embedded_package.h"
#include "cpu_time.h"
#include "image_maker.h"
#include "image_transfer_run.h"
#include "package/checked_package.h"
#include "package/crc16.h"
#include "package/firm_file.h"
#include "watcher_run.h"
#include "whole_update_run.h"

// Handed to the child process, which thereby inherits this one's environment.
extern char** environ;

namespace corvale::perf {
namespace {

constexpr const char* kQuickFlag = "--quick";
constexpr const char* kWatcherFlag = "--watcher";
constexpr const char* kWholeUpdateFlag = "--whole-update";  // the child's part

// Rates are given in decimal megabytes and memory in binary ones: 5 MiB is about 5.24 MB.
constexpr double kMB = 1e6;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kLinkMarginPercent = 3.0;
constexpr double kTransferCpuPercent = 5.0;
// Polling every 200 ms where nothing reports changes; only the safety net where they are.
constexpr double kWatcherCpuPercent = 0.1;
constexpr double kNotifiedWatcherCpuPercent = 0.05;
constexpr double kPeakMemoryMiB = 32.0;

struct Options {
    bool quick = false;
    bool watcherOnly = false;
    bool wholeUpdateChild = false;
};

// Lays two images end to end with nothing between them, 256 KiB and 64 KiB, which makes the 320
// KiB of a quick run.
std::vector<std::uint8_t> QuickPackage() {
    std::vector<std::uint8_t> package;
    for (const auto& [kind, size] : {std::pair{kImageUamc, 256u * 1024}, std::pair{kImageFwup, 64u * 1024}}) {
        maker::ImageSpec spec;
        spec.kind = kind;
        spec.size = size;
        const std::vector<std::uint8_t> image = maker::MakeImage(spec);
        package.insert(package.end(), image.begin(), image.end());
    }
    return package;
}

std::vector<std::uint8_t> PackageBytes(bool quick) {
    if (quick) return QuickPackage();
    const std::span<const std::uint8_t> embedded = EmbeddedPackage();
    // Copies the embedded bytes, because the caller needs a vector of its own that it can later
    // move from.
    return {embedded.begin(), embedded.end()};
}

std::string FirstLineWith(const char* path, const char* prefix) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match only at the start of the line. A file that
        // is missing or has no such line gives an empty string.
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return {};
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void PrintMachine() {
    std::string model = FirstLineWith("/proc/cpuinfo", "model name");
    // Skips the colon and the blank after it. Without a colon the text stays as it is, which
    // includes the empty string of a machine that lists no model name.
    if (const auto colon = model.find(':'); colon != std::string::npos) model = model.substr(colon + 2);
    std::printf("machine: %s, %u hardware threads; load average %s\n", model.c_str(),
                std::thread::hardware_concurrency(), LoadAverage().c_str());
}

// `met` has three states: negative prints no verdict, for rows that are information only; 0 prints
// NOT MET and 1 prints met, so a bool can be passed directly.
void Row(const char* what, const std::string& figure, const std::string& target = {}, int met = -1) {
    std::printf("  %-52s %-30s %s%s\n", what, figure.c_str(), target.c_str(),
                met < 0 ? "" : (met ? "  met" : "  NOT MET"));
}

// The format may use up to three conversions, all for doubles; surplus arguments are ignored.
// Counts therefore have to be cast to double and printed with %.0f. Text beyond 159 characters is
// cut off.
std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Runs `once` until it has used at least `minimum` of this thread's CPU; CPU seconds per run.
template <typename Work>
double CpuPerRun(Work once, Seconds minimum) {
    // The loop body runs before the first test, so `runs` is at least 1 when it divides. With a
    // minimum of 1.0 s and work of 0.3 s it makes four runs and divides about 1.2 s by 4. CPU
    // spent on other threads is not seen.
    const Seconds start = ThreadCpuTime();
    long runs = 0;
    do {
        once();
        ++runs;
    } while (ThreadCpuTime() - start < minimum);
    return (ThreadCpuTime() - start).count() / static_cast<double>(runs);
}

// Returns false only when a check refuses the package or the image; the speeds printed here have
// no target.
bool PackageCode(const std::vector<std::uint8_t>& packageBytes, bool quick) {
    const Seconds minimum{quick ? 0.2 : 1.0};
    std::printf("\npackage code (CPU time of one thread)\n");

    std::vector<std::uint8_t> data(5 * 1024 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // Writing to a volatile keeps the compiler from removing a CRC whose value is otherwise
    // unused.
    volatile std::uint16_t sink = 0;
    const double crc = CpuPerRun([&] { sink = Crc16(data.data(), static_cast<std::uint32_t>(data.size())); }, minimum);
    // A run of 0.005 s, for example, prints as 1048.6 MB/s and 5.00 ms.
    Row("Crc16 over 5 MiB", Format("%.1f MB/s (%.2f ms per 5 MiB)", data.size() / crc / kMB, crc * 1e3));

    CheckedPackage package = CheckedPackage::Check(packageBytes);
    // This points to the image held for `package`, which therefore stays alive until the
    // measurement below has finished.
    std::uint8_t* uamc = package.Image(kImageUamc);
    if (!uamc) {
        std::printf("the package was refused or holds no \"UAMC\" image\n");
        return false;
    }
    const double uamcSize = package.Slots()[kImageUamc].size;
    // Overwritten by each run and judged only at the end, so the timed work holds no extra branch.
    int checked = kCheckAccepted;
    const double check = CpuPerRun(
        [&] {
            CFirmFile checker;
            checked = checker.CheckImage(uamc, package.Slots()[kImageUamc].size);
        },
        minimum);
    Row("CheckImage of the \"UAMC\" image", Format("%.2f ms for %.0f bytes (%.1f MB/s)", check * 1e3, uamcSize,
                                                   uamcSize / check / kMB));

    // The copy stands for the programs' read of the file, whose bytes the check takes over.
    bool accepted = true;
    // One refusal sticks: later passes skip the check and merely use up the minimum time. The
    // figure then says nothing, but the function returns false.
    const double whole =
        CpuPerRun([&] { accepted = accepted && CheckedPackage::Check(packageBytes).Accepted(); }, minimum);
    Row("Check of the whole package",
        Format("%.2f ms for %.0f bytes", whole * 1e3, static_cast<double>(packageBytes.size())));
    return checked == kCheckAccepted && accepted;
}

// Most targets start as missed, so a measurement that ends before its comparison cannot count as
// met. The watcher starts as met because its cases are combined with "and", and a single miss
// turns it false.
struct Verdicts {
    bool link = false;
    bool transferCpu = false;
    bool watcher = true;
    bool memory = false;
};

bool ZeroLatencyTransfer(CheckedPackage& package) {
    std::printf("\nhost throughput, command 138 on the zero-latency bus (model and bus in this process)\n");
    // Two runs, because the meter's clock readings cost CPU themselves. The plain run supplies the
    // overall time and CPU, the metered one only the split between the updater and the bus with
    // its model.
    const TransferFigures plain = WriteImages(package, virt::LinkTiming::ZeroLatency(), false);
    const TransferFigures metered = WriteImages(package, virt::LinkTiming::ZeroLatency(), true);
    if (plain.result != 0 || metered.result != 0) {
        std::printf("  the transfer failed: %d / %d\n", plain.result, metered.result);
        return false;
    }
    const double mb = plain.imageBytes / kMB;
    Row("images written", Format("%.0f bytes in %.0f output reports", static_cast<double>(plain.imageBytes),
                                 static_cast<double>(plain.reportsOut)));
    Row("wall time, throughput", Format("%.2f s, %.1f MB/s", plain.wall.count(), mb / plain.wall.count()));
    Row("process CPU", Format("%.2f s, %.3f CPU s per MB", plain.processCpu.count(), plain.processCpu.count() / mb));
    // What remains of the process's CPU once the backend's share is taken off, including the small
    // cost of metering.
    const double own = metered.processCpu.count() - metered.backendCpu.count();
    Row("  of it the updater's own (metered run)",
        Format("%.3f CPU s per MB (%.1f us per output report)", own / mb,
               own * 1e6 / static_cast<double>(metered.reportsOut)));
    Row("  of it inside the bus and model (metered run)",
        Format("%.3f CPU s per MB", metered.backendCpu.count() / mb));
    return true;
}

// CPU time of one sleep of a millisecond on a condition variable: what a thread pays for
// every blocking wait, here and in a real report write, on this machine at this load.
Seconds BlockingWaitCost() {
    constexpr int kWaits = 1000;
    std::mutex mutex;
    // Nothing notifies this variable, so the waits normally end by their timeout.
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    const Seconds start = ThreadCpuTime();
    for (int i = 0; i < kWaits; ++i) {
        // The deadline is computed anew in each pass, so each wait has a full millisecond ahead of
        // it. The thread's CPU clock stands still while it sleeps, which leaves the cost of going
        // to sleep and waking up.
        never.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    }
    return (ThreadCpuTime() - start) / kWaits;
}

// Returns false only when the transfer itself fails. Missed targets go into `verdicts` and still
// return true, so that the remaining measurements are made.
bool FullSpeedTransfer(CheckedPackage& package, Verdicts& verdicts) {
    const virt::LinkTiming timing = virt::LinkTiming::FullSpeed();
    std::printf("\nthe package over the modelled full-speed link (one report per ms each way)\n");
    const TransferFigures run = WriteImages(package, timing, true);
    if (run.result != 0) {
        std::printf("  the transfer failed: %d\n", run.result);
        return false;
    }
    const double interval = std::chrono::duration<double>(timing.reportInterval).count();
    // The model takes a reply in the slot of its request's last report: the output reports
    // alone bound the time. A real link, where the reply needs a slot of its own, is slower.
    const double bound = static_cast<double>(run.reportsOut) * interval;
    // Shown for comparison only; the verdict uses the lower bound of the model.
    const double wireBound = static_cast<double>(run.reportsOut + run.reportsIn) * interval;
    const double wall = run.wall.count();
    // With 10,000 output reports at 1 ms the bound is 10 s; a wall time of 10.2 s is 2.0 % over
    // it, within the margin, and gives an efficiency of 98.0 %.
    const double over = (wall / bound - 1.0) * 100.0;
    verdicts.link = over <= kLinkMarginPercent;
    Row("reports", Format("%.0f out, %.0f in", static_cast<double>(run.reportsOut), static_cast<double>(run.reportsIn)));
    Row("lower bound of the model (output reports x 1 ms)", Format("%.3f s", bound));
    Row("lower bound with a slot per reply ((out + in) x 1 ms)", Format("%.3f s", wireBound));
    Row("time taken", Format("%.3f s, %.2f %% over the bound (efficiency %.1f %%)", wall, over, bound / wall * 100.0),
        Format("within %.0f %%", kLinkMarginPercent), verdicts.link);

    Row("  link idle inside requests (writer late for its slot)", Format("%.3f s", run.idleInsideRequests.count()));
    // There is one reply per request, so the number of input reports serves as the number of
    // requests.
    Row("  link idle between requests (reply, next request)", Format("%.3f s (%.2f ms per request)",
        run.idleBetweenRequests.count(), run.idleBetweenRequests.count() * 1e3 / static_cast<double>(run.reportsIn)));

    // CPU of all threads against wall time, so 100 % means one core fully used: 0.51 s of CPU in
    // 10.2 s is 5 %, which already misses a target that asks for less.
    const double processShare = run.processCpu.count() / wall * 100.0;
    const double own = run.processCpu.count() - run.backendCpu.count();
    verdicts.transferCpu = processShare < kTransferCpuPercent;
    Row("process CPU meanwhile", Format("%.2f s, %.2f %% of one core", run.processCpu.count(), processShare),
        Format("under %.0f %%", kTransferCpuPercent), verdicts.transferCpu);
    Row("  the updater's own", Format("%.2f s, %.2f %% of one core", own, own / wall * 100.0));
    Row("  inside the bus and model", Format("%.2f s, %.2f %% of one core", run.backendCpu.count(),
                                             run.backendCpu.count() / wall * 100.0));
    Row("  by thread: the requester (model answers on it)",
        Format("%.2f s, %.2f %% of one core", run.requesterCpu.count(), run.requesterCpu.count() / wall * 100.0));
    Row("  by thread: receive thread and model timer",
        Format("%.2f s, %.2f %% of one core", run.otherThreadsCpu.count(), run.otherThreadsCpu.count() / wall * 100.0));
    // A real device's writes block in the kernel once per report: the updater pays that wake
    // on top of its own work, while the bus and the model are not in its process.
    const double wake = BlockingWaitCost().count();
    // An estimate, not a measurement: at 10 us per wait, 10,000 reports add 0.1 s to the updater's
    // own CPU. Input reports are included because reading one blocks as well.
    const double real = own + wake * static_cast<double>(run.reportsOut + run.reportsIn);
    Row("  one 1 ms blocking wait costs, on this machine", Format("%.1f us CPU", wake * 1e6));
    Row("  the updater alone, one such wait per report",
        Format("%.2f s, %.2f %% of one core", real, real / wall * 100.0));
    return true;
}

// Runs the cases one after another in real time, so the eight of them take about two minutes at 15
// s each and 24 s in a quick run.
void IdleWatcher(bool quick, Verdicts& verdicts) {
    const Seconds span{quick ? 3.0 : 15.0};
    std::printf("\nidle watcher, %.0f s of real time per case (process CPU)\n", span.count());
    const struct {
        const char* name;
        WatcherScene scene;
    } cases[] = {
        {"device absent", {false, 0, false}},
        {"device present", {true, 0, false}},
        {"device absent, 20 other HID devices", {false, 20, false}},
        {"device present, 20 other HID devices", {true, 20, false}},
        {"changes reported: device absent", {false, 0, true}},
        {"changes reported: device present", {true, 0, true}},
        {"changes reported: device absent, 20 other HID devices", {false, 20, true}},
        {"changes reported: device present, 20 other HID devices", {true, 20, true}},
    };
    for (const auto& c : cases) {
        const WatcherFigures run = MeasureIdleWatcher(c.scene, span);
        const double share = run.processCpu.count() / run.wall.count() * 100.0;
        // Where changes are reported the watcher has less polling to do, so the stricter limit
        // applies.
        const double target = c.scene.changesReported ? kNotifiedWatcherCpuPercent : kWatcherCpuPercent;
        // Low CPU use alone does not pass: the run must also have counted exactly one report.
        const bool met = share < target && run.reports == 1;
        // A miss is remembered while the loop goes on, so the table shows all cases even after a
        // failed one.
        verdicts.watcher = verdicts.watcher && met;
        Row(c.name,
            Format("%.1f ms CPU per minute (%.3f %%), %.1f enumerations/s", run.processCpu.count() * 60e3 / run.wall.count(),
                   share, static_cast<double>(run.enumerations) / run.wall.count()),
            Format("under %.2f %%", target), met);
        Row("  interfaces identified, opened", Format("%.1f/s, %.1f/s", static_cast<double>(run.identifications) / run.wall.count(),
                                                      static_cast<double>(run.opens) / run.wall.count()));
    }
}

// A process's peak memory never goes down again, so measured here it would include the buffers of
// the earlier measurements. On failure this returns with the memory verdict still false, which
// makes the whole result a miss.
void WholeUpdate(const char* self, bool quick, Verdicts& verdicts) {
    std::printf("\nwhole update in a child process (zero-latency bus, the model's own delays)\n");
    std::vector<const char*> args = {self, kWholeUpdateFlag};
    if (quick) args.push_back(kQuickFlag);
    // The argument array has to end with a null pointer.
    args.push_back(nullptr);
    const Span span;
    pid_t child = 0;
    // The /proc path starts this same executable whatever the working directory or argv[0].
    // posix_spawn returns an error number rather than -1, hence the comparison with 0.
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(args.data()), environ) != 0) {
        std::printf("  the child could not be started\n");
        return;
    }
    int status = 0;
    rusage usage{};
    // wait4 also delivers the resource usage of this one child. The exit code has a meaning only
    // after a normal exit, so that is tested first; death by a signal counts as a failure too.
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("  the update failed (status %d)\n", status);
        return;
    }
    // Linux gives the peak in KiB: 30720 becomes 30.0 MiB.
    const double peakMiB = static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;
    verdicts.memory = peakMiB < kPeakMemoryMiB;
    // User and system time are added, whole seconds first and then the microseconds.
    Row("update succeeded", Format("%.1f s wall, %.2f s CPU", span.Elapsed().count(),
                                   static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6));
    Row("peak resident memory (model and bus included)", Format("%.1f MiB", peakMiB),
        Format("under %.0f MiB", kPeakMemoryMiB), verdicts.memory);
}

// Flags may come in any order and combination; arguments that match none are ignored.
Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kQuickFlag) == 0) options.quick = true;
        if (std::strcmp(argv[i], kWatcherFlag) == 0) options.watcherOnly = true;
        if (std::strcmp(argv[i], kWholeUpdateFlag) == 0) options.wholeUpdateChild = true;
    }
    return options;
}

int Main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    // Decided before anything is printed, so the child adds no heading of its own to the table.
    // The quick flag is passed on to it and selects the same package as in the parent.
    if (options.wholeUpdateChild) return RunWholeUpdate(PackageBytes(options.quick)) == 0 ? 0 : 1;

    std::printf("corvale-perf%s\n", options.quick ? " --quick (a small package: figures for a fast look)" : "");
    PrintMachine();
    // This path needs no package, and its exit code depends on the watcher's verdict alone.
    if (options.watcherOnly) {
        Verdicts verdicts;
        IdleWatcher(options.quick, verdicts);
        std::printf("\nload average at the end %s\n", LoadAverage().c_str());
        return verdicts.watcher ? 0 : 2;
    }
    std::vector<std::uint8_t> packageBytes = PackageBytes(options.quick);
    if (packageBytes.empty()) {
        std::printf("no package\n");
        return 1;
    }
    // Must come before the move below, since it still reads the raw bytes.
    if (!PackageCode(packageBytes, options.quick)) return 1;

    // The check takes the bytes over here; packageBytes is not used after this line. Both
    // transfers share the resulting package.
    CheckedPackage package = CheckedPackage::Check(std::move(packageBytes));
    Verdicts verdicts;
    // The second transfer is not tried after a failed first. Code 1 means that something could not
    // be run, code 2 that it ran but missed a target.
    if (!ZeroLatencyTransfer(package) || !FullSpeedTransfer(package, verdicts)) return 1;
    IdleWatcher(options.quick, verdicts);
    WholeUpdate(argv[0], options.quick, verdicts);

    std::printf("\nload average at the end %s\n", LoadAverage().c_str());
    const bool all = verdicts.link && verdicts.transferCpu && verdicts.watcher && verdicts.memory;
    std::printf("targets: %s\n", all ? "all met" : "NOT all met");
    return all ? 0 : 2;
}

}  // namespace
}  // namespace corvale::perf

int main(int argc, char** argv) { return corvale::perf::Main(argc, argv); }
