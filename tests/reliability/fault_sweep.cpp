/*
 * Strikes an update with one fault at a chosen request, then lets a fresh program run finish the
 * job on the same device. FaultFreeRequests records the requests of an undisturbed update,
 * SweepPoints picks places in that record, and RunSweepCell plays one fault at one place. The
 * points hold only if the struck update makes the same requests up to the fault, so RunStruck
 * compares the struck request with the recorded one. The SweepBed lives through both runs and
 * carries the device's state from the first to the second.
 */
#include "tests/reliability/fault_sweep.h"

#include <algorithm>
#include <atomic>

#include "tests/reliability/program_run.h"
#include "tests/reliability/scales.h"
#include "tests/reliability/sweep_bed.h"
#include "tests/reliability/update_rig.h"
#include "tests/support/wire_codes.h"
#include "tools/image_maker.h"
#include "virtual/corvale/command_catalogue.h"
#include "virtual/corvale/fault_plan.h"

namespace corvale::reliability {

namespace {

using test_support::kWireImageData;
using test_support::kWireImageEnd;
using test_support::kWireImageStart;
using test_support::kWireModeSwitch;
using test_support::kWireToNormalMode;
using test_support::kWireToUpdateMode;
using test_support::kWireVersionRead;

constexpr int kEveryNthRequest = 25;
constexpr std::uint32_t kBlockSize = 4096;
constexpr const char* kPackageVersion = "3.14";

struct SweepImage {
    ImageKind kind;
    const char* mark;
    std::uint32_t blocks;
    std::uint8_t selector;  // the version read selector the device files it under
};
// The order is that of the images in the package. Describe relies on it when it names the first
// image start after the first entry and the second after the second.
constexpr std::array kImages{SweepImage{kImageUamc, "UAMC", 50, 0x21}, SweepImage{kImageFwup, "FWUP", 30, 0x20}};

bool Is(const RequestHeader& request, std::uint16_t code) { return request.kind == virt::kWrite && request.code == code; }
bool IsSwitch(const RequestHeader& request, std::uint8_t argument) {
    return Is(request, kWireModeSwitch) && request.argument == argument;
}

// What the request at `index` of an update is, as the update's own requests place it.
std::string Describe(const std::vector<RequestHeader>& requests, std::size_t index) {
    const RequestHeader& request = requests[index];
    if (IsSwitch(request, kWireToUpdateMode)) return "mode switch";
    if (IsSwitch(request, kWireToNormalMode)) return "switch back";
    if (request.kind == virt::kRead && request.code == kWireVersionRead) return "version read";
    std::size_t image = 0;
    std::size_t start = 0;
    // Finds the latest image start at or before the request, from which block numbers are counted.
    // With the start at index 10, the request at index 12 is block 2.
    for (std::size_t i = 0; i <= index; ++i) {
        if (Is(requests[i], kWireImageStart)) {
            start = i;
            ++image;
        }
    }
    if (image == 0) return "request " + std::to_string(request.code);
    const std::string mark = image <= kImages.size() ? kImages[image - 1].mark : "image " + std::to_string(image);
    if (Is(request, kWireImageStart)) return mark + " start";
    if (Is(request, kWireImageEnd)) return mark + " end";
    if (!Is(request, kWireImageData)) return mark + ", request " + std::to_string(request.code);
    std::size_t blocks = 0;
    // Counts on past the request itself to the end of the data run, so the total is the same for
    // every block of an image.
    for (std::size_t i = start + 1; i < requests.size() && Is(requests[i], kWireImageData); ++i) ++blocks;
    return mark + " data, block " + std::to_string(index - start) + " of " + std::to_string(blocks);
}

// RunStruck uses this to check that the fault hit the request the point was taken from.
bool operator==(const RequestHeader& a, const RequestHeader& b) {
    return a.kind == b.kind && a.code == b.code && a.argument == b.argument;
}

// The rule names no code or phase, so Nth counts requests of every sort, from 1. A dying program
// and a power loss start from NoReply too, and the watcher in RunStruck adds the rest.
virt::FaultRule RuleFor(SweepFault fault, int request) {
    // Plugged in again after as long as the device's own restart takes: back while the
    // program may still be reacting to its departure.
    virt::FaultRule rule = fault == SweepFault::Replug
                               ? virt::FaultRule::Unplug(0, RigDeviceConfig().reEnumerationDelayMs)
                               : virt::FaultRule::NoReply();
    return rule.Nth(request);
}

// Current means more than the right versions: a device off the bus or left in update mode does not
// count, even with both images installed.
bool DeviceCurrent(const virt::VirtualCorvale& corvale) {
    if (!corvale.Attached() || corvale.Mode() != virt::DeviceMode::Normal) return false;
    return std::all_of(kImages.begin(), kImages.end(),
                       [&](const SweepImage& image) { return corvale.InstalledVersion(image.selector) == kPackageVersion; });
}

std::string DeviceText(const virt::VirtualCorvale& corvale) {
    std::string text = !corvale.Attached() ? "off the bus"
                       : corvale.Mode() == virt::DeviceMode::Normal ? "in normal mode"
                                                                    : "in update mode";
    for (const SweepImage& image : kImages) {
        text += std::string(", ") + image.mark + " " + corvale.InstalledVersion(image.selector);
    }
    return text;
}

// The update has ended and the device is where it stays: on the bus, with nothing left to
// do, in the mode the program last saw it in (after a result the program opens a device
// again only when it arrives).
class Settled {
public:
    // Keeps references, so the bed and the run must outlive it. It can be copied freely into
    // RunUntil.
    Settled(SweepBed& bed, ProgramRun& run) : bed_(bed), run_(run) {}
    bool operator()() const {
        // A result alone is not enough, as the device may still be restarting. Its last state
        // handled by the program must also match its present mode, so that a return not yet
        // noticed does not count as settled.
        if (!run_.Result() || !bed_.corvale.Attached() || bed_.corvale.PendingTasks() != 0) return false;
        const std::vector<DeviceState>& states = run_.HandledStates();
        const DeviceState mode = bed_.corvale.Mode() == virt::DeviceMode::Update ? kDeviceUpdate : kDeviceNormal;
        return !states.empty() && states.back() == mode;
    }

private:
    SweepBed& bed_;
    ProgramRun& run_;
};

// Ends the tap's watch before what the watcher uses goes away.
struct WatchEnd {
    RequestTap& tap;
    ~WatchEnd() { tap.Watch(nullptr); }
};

// An empty problem means that the fault struck as planned and the run ended properly. The result
// stays empty when the program died.
struct FirstRun {
    std::string problem;
    bool died = false;
    std::optional<int> result;
};

FirstRun RunStruck(SweepBed& bed, const SweepPoint& point, SweepFault fault) {
    FirstRun outcome;
    // Set by the watcher and read by the wait condition, atomic so that the two may sit on
    // different threads.
    std::atomic<bool> died{false};
    ProgramRun run(SweepPackage());
    if (!run.FindDevice(kStartUpDeadline)) return {"the first run found no device", false, std::nullopt};
    // Plan and watch are set between FindDevice and Start, where FaultFreeRequests also calls
    // Watch, so that request numbers mean the same in both runs.
    bed.corvale.SetFaultPlan(virt::FaultPlan{{RuleFor(fault, point.request)}});
    // Declared after the run and the flag, hence destroyed before them. The early return below is
    // covered as well.
    const WatchEnd watchEnd{bed.tap};
    bed.tap.Watch([&] {
        if (fault == SweepFault::Abandoned) {
            // The host is cut off first, so the dying program reaches the device no more. The flag
            // is set before Wake, or the woken wait could still find it false.
            bed.tap.CutHostOff(true);
            died.store(true);
            run.Wake();
        } else if (fault == SweepFault::PowerLoss) {
            bed.corvale.PowerCycle();
        }
    });
    if (!run.Start()) return {"the first run did not start the update", false, std::nullopt};
    Settled settled(bed, run);
    const bool ended = run.RunUntil([&] { return died.load() || settled(); }, kCellDeadline);
    // Log and failure display are taken before the run is closed, so the checks below judge it as
    // it ended.
    const std::vector<RequestHeader> log = bed.tap.Log();
    const bool failureShown = run.ShowsFailure();
    bed.tap.Watch(nullptr);
    // The program ends: torn down as a crash leaves it, or closed by the user.
    run.Close();
    // Given back only after Close, so that the teardown of a dead program sends the device
    // nothing. The fresh run needs the connection again.
    bed.tap.CutHostOff(false);
    const auto index = static_cast<std::size_t>(point.request - 1);
    // Rule 0 is the plan's one rule. The checks go from the root cause outward: a fault that never
    // fired, then one on the wrong request, then a run that did not end, and the first that
    // applies is reported.
    if (bed.corvale.FaultFireCount(0) == 0) {
        outcome.problem = "the fault never struck: the update made " + std::to_string(log.size()) + " requests";
    } else if (log.size() <= index || !(log[index] == point.expected)) {
        outcome.problem = "the fault struck " + (log.size() <= index ? std::string("past the log") : Describe(log, index)) +
                          ", not " + point.name;
    } else if (!ended) {
        outcome.problem = "the first run did not end and settle within " + std::to_string(kCellDeadline.count()) + " s";
    }
    outcome.died = died.load();
    if (!outcome.died) outcome.result = run.Result();
    if (outcome.problem.empty() && outcome.result && *outcome.result != 0 && !failureShown) {
        outcome.problem = "the first run's failure names no next step";
    }
    return outcome;
}

}  // namespace

const char* FaultName(SweepFault fault) {
    switch (fault) {
        case SweepFault::Abandoned: return "program dies mid-request";
        case SweepFault::PowerLoss: return "power loss";
        case SweepFault::Replug: return "unplug, replug";
        case SweepFault::LostReply: return "lost reply";
    }
    return "";
}

const std::vector<std::uint8_t>& SweepPackage() {
    static const std::vector<std::uint8_t> package = [] {
        std::vector<std::uint8_t> bytes;
        for (const SweepImage& image : kImages) {
            maker::ImageSpec recipe;
            recipe.kind = image.kind;
            // All blocks but the last are full and the last holds 1000 bytes: 50 blocks give 49 *
            // 4096 + 1000 = 201,704 bytes. The sweep thus also covers a short final block.
            recipe.size = (image.blocks - 1) * kBlockSize + 1000;
            recipe.versionText = kPackageVersion;
            const std::vector<std::uint8_t> made = maker::MakeImage(recipe);
            bytes.insert(bytes.end(), made.begin(), made.end());
        }
        return bytes;
    }();
    return package;
}

// Gives an empty list if the undisturbed update fails in any of its steps, and SweepPoints then
// yields no points. A caller must treat an empty list as a failure, not as a sweep with nothing to
// do.
std::vector<RequestHeader> FaultFreeRequests() {
    SweepBed bed;
    ProgramRun run(SweepPackage());
    if (!run.FindDevice(kStartUpDeadline)) return {};
    bed.tap.Watch(nullptr);
    if (!run.Start()) return {};
    Settled settled(bed, run);
    const bool ended = run.RunUntil(settled, kCellDeadline);
    std::vector<RequestHeader> log = bed.tap.Log();
    run.Close();
    if (!ended || run.Result() != 0 || !DeviceCurrent(bed.corvale)) return {};
    return log;
}

std::vector<SweepPoint> SweepPoints(const std::vector<RequestHeader>& requests) {
    std::vector<SweepPoint> points;
    // Ignores an index past the end, so a switch that is the last request simply has no "first
    // read" point. A request already taken keeps its first name, which is why the descriptive
    // points are added before the regular ones.
    auto add = [&](const std::string& name, std::size_t index) {
        if (index >= requests.size()) return;
        const int request = static_cast<int>(index + 1);
        if (std::any_of(points.begin(), points.end(), [&](const SweepPoint& p) { return p.request == request; })) return;
        points.push_back({name, request, requests[index]});
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const RequestHeader& request = requests[i];
        if (IsSwitch(request, kWireToUpdateMode)) {
            add("mode switch", i);
            add("wait for update mode: first read there", i + 1);
        } else if (IsSwitch(request, kWireToNormalMode)) {
            add("switch back", i);
            add("the device's return: first read", i + 1);
        } else if (Is(request, kWireImageStart) || Is(request, kWireImageEnd)) {
            add(Describe(requests, i), i);
            if (Is(request, kWireImageStart)) {
                std::size_t blocks = 0;
                while (i + 1 + blocks < requests.size() && Is(requests[i + 1 + blocks], kWireImageData)) ++blocks;
                // Picks the middle block, rounded up: block 25 of 50, 15 of 30, and 1 of 1.
                if (blocks > 0) add(Describe(requests, i + (blocks + 1) / 2), i + (blocks + 1) / 2);
            }
        }
    }
    // Here n counts from 1 like the fault rules, while the list counts from 0: request 25 is at
    // index 24.
    for (std::size_t n = kEveryNthRequest; n <= requests.size(); n += kEveryNthRequest) {
        add("request " + std::to_string(n) + ": " + Describe(requests, n - 1), n - 1);
    }
    std::sort(points.begin(), points.end(), [](const SweepPoint& a, const SweepPoint& b) { return a.request < b.request; });
    return points;
}

// Reads like "died -> 0", or "0 -> current" when the fresh run had no update to make. A dash
// stands for a fresh run that found no device.
std::string SweepOutcome::Summary() const {
    const std::string first = firstResult ? std::to_string(*firstResult) : "died";
    const std::string fresh = !freshFoundDevice ? "-" : freshResult ? std::to_string(*freshResult) : "current";
    return first + " -> " + fresh;
}

SweepOutcome RunSweepCell(const SweepPoint& point, SweepFault fault) {
    SweepOutcome outcome;
    auto finish = [&](std::string problem) {
        outcome.problem = std::move(problem);
        outcome.passed = outcome.problem.empty();
        return outcome;
    };
    SweepBed bed;
    const FirstRun first = RunStruck(bed, point, fault);
    // If the first run did not go as planned, the cell says nothing about recovery and ends here.
    if (!first.problem.empty()) return finish(first.problem);
    outcome.firstResult = first.result;
    // Judged now; the fresh run still shows whether it completes the update.
    const std::string falseSuccess = first.result == 0 && !DeviceCurrent(bed.corvale)
                                         ? "the first run reported success, but the device is " + DeviceText(bed.corvale)
                                         : "";

    // The fresh run must meet a device without faults, or the old rule could strike its requests
    // too.
    bed.corvale.SetFaultPlan({});
    {
        ProgramRun fresh(SweepPackage());
        if (!fresh.FindDevice(kStartUpDeadline)) return finish("the fresh run found no device");
        outcome.freshFoundDevice = true;
        if (fresh.UpdateNeeded()) {
            if (!fresh.Start()) return finish("the fresh run did not start the update");
            Settled settled(bed, fresh);
            if (!fresh.RunUntil(settled, kCellDeadline)) return finish("the fresh run did not end and settle");
            outcome.freshResult = fresh.Result();
        }
    }
    // Checked after the fresh run's block, so its program is gone and the device is judged by
    // itself.
    if (!DeviceCurrent(bed.corvale)) return finish("after the fresh run the device is " + DeviceText(bed.corvale));
    // No result means that no update was needed, which counts as success. A reported failure is a
    // problem even though the device ended up current.
    if (outcome.freshResult.value_or(0) != 0) return finish("the fresh run reported failure, the device is current");
    // The first run's false success is reported last, so a failed recovery takes precedence. An
    // empty text passes the cell.
    return finish(falseSuccess);
}

}  // namespace corvale::reliability
