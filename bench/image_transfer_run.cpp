/*
 * Sets up a model device on a virtual bus, makes that bus (or a metering wrapper around it) the
 * installed HID backend, and sends each image through an ordinary device connection. The costs are
 * differences between readings taken just before and just after the image loop; the idle times
 * come from the bus's trace afterwards. The connection lives in an inner scope, so it is gone
 * before the backend is withdrawn.
 */
#include "image_transfer_run.h"

#include <algorithm>

#include "commands/firmware_transfer.h"
#include "connection/device_comm_app.h"
#include "link/hid/hid_backend.h"
#include "metered_backend.h"
#include "virtual/corvale/virtual_corvale.h"
#include "link/hid/default_hid_backend.h"

namespace corvale::perf {
namespace {

constexpr std::uint8_t kFirstReportOfRequest = 0x80;

// Splits the idle time of the output direction: `trace` holds whole reports, report-ID byte first.
void AddIdleTimes(const std::vector<virt::WireTraceEntry>& trace, virt::LinkTiming timing, TransferFigures& figures) {
    const virt::WireTraceEntry* previous = nullptr;
    for (const virt::WireTraceEntry& entry : trace) {
        // Input reports do not occupy this direction, and a report without a second byte cannot be
        // told apart below.
        if (entry.direction != virt::WireDirection::Out || entry.report.size() < 2) continue;
        if (previous) {
            // With a 1 ms interval, reports at 10.0 ms and 13.5 ms leave 2.5 ms idle. The gap is
            // charged according to the later report: one that opens a request counts as time
            // between requests.
            const auto idle = entry.time - previous->time - timing.reportInterval;
            if (idle.count() > 0) {
                (entry.report[1] == kFirstReportOfRequest ? figures.idleBetweenRequests : figures.idleInsideRequests) +=
                    std::chrono::duration_cast<Seconds>(idle);
            }
        }
        previous = &entry;
    }
}

}  // namespace

TransferFigures WriteImages(CheckedPackage& package, virt::LinkTiming timing, bool metered) {
    constexpr int kUpdateMode = 2;
    constexpr int kImageCommand = 138;

    virt::VirtualCorvaleConfig config;
    config.startMode = virt::DeviceMode::Update;
    config.leaveDelayMs = 0;
    config.reEnumerationDelayMs = 0;
    config.endPhaseMs = 0;
    config.applyMs = 0;
    virt::VirtualCorvale corvale(config);
    virt::VirtualHidBus bus(timing);
    virt::VirtualDeviceConfig deviceConfig;
    deviceConfig.productId = corvale.ProductId();
    virt::VirtualDevice& device = bus.AddDevice(deviceConfig, &corvale);
    // The device is created with a pointer to the model, so the model can be given its device only
    // afterwards.
    corvale.Bind(device);
    // An unmetered run leaves this wrapper uninstalled; its total stays zero and so does
    // backendCpu.
    MeteredBackend meter(bus);
    InstallHidBackend(metered ? static_cast<HidBackend*>(&meter) : &bus);

    TransferFigures figures;
    {
        CDeviceCommApp connection;
        if (!connection.Open(kUpdateMode)) {
            figures.result = -4;
        } else {
            connection.isReady = 1;
            // Drops the reports exchanged while opening, so that the trace covers the images
            // alone. The device's report counter is not reset and is compared with its earlier
            // value instead.
            bus.ClearTrace();
            const std::size_t outBefore = device.OutputReportCount();
            const Seconds backendBefore = meter.Cpu();
            const std::map<int, Seconds> threadsBefore = CpuTimePerThread();
            const Span span;
            for (std::size_t slot = 0; slot < package.Slots().size(); ++slot) {
                std::uint8_t* image = package.Image(slot);
                // The first failure makes the remaining slots pass without a transfer, which keeps
                // its code in the result.
                if (!image || figures.result != 0) continue;
                const std::uint32_t size = package.Slots()[slot].size;
                CommandScope scope(connection);
                SetImageTransfer(scope.params(), image, size, nullptr, nullptr);
                figures.result = scope.Execute(kImageCommand);
                figures.imageBytes += size;
            }
            figures.wall = span.Elapsed();
            figures.processCpu = span.Cpu();
            figures.backendCpu = meter.Cpu() - backendBefore;
            for (const auto& [tid, cpu] : CpuTimePerThread()) {
                const auto before = threadsBefore.find(tid);
                // A thread that is absent from the first reading started during the transfer, so
                // all its CPU time counts.
                const Seconds used = cpu - (before == threadsBefore.end() ? Seconds(0) : before->second);
                (tid == CurrentThreadId() ? figures.requesterCpu : figures.otherThreadsCpu) += used;
            }
            figures.reportsOut = device.OutputReportCount() - outBefore;
            const std::vector<virt::WireTraceEntry> trace = bus.Trace();
            figures.reportsIn = static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(), [](const auto& entry) {
                return entry.direction == virt::WireDirection::In;
            }));
            AddIdleTimes(trace, timing, figures);
            connection.isReady = 0;
        }
        connection.Close();
    }
    // The installed pointer refers to a local of this function and must not outlast it.
    InstallHidBackend(nullptr);
    return figures;
}

}  // namespace corvale::perf
