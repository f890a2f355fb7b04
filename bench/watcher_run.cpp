/*
 * Measures what a device watcher costs on a virtual HID bus while the calling thread sleeps. The
 * bus is wrapped in a counting backend, which is installed for the watcher to probe through. The
 * figures are differences between clock and counter readings taken around the run.
 */
#include "watcher_run.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "link/hid/hid_backend.h"
#include "metered_backend.h"
#include "virtual/bus/virtual_hid_bus.h"
#include "virtual/corvale/virtual_corvale.h"
#include "workflow/device_watcher.h"
#include "link/hid/default_hid_backend.h"

namespace corvale::perf {
namespace {

// The context is the caller's counter, atomic because reports can arrive while the calling thread
// sleeps.
void CountReport(int, void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

}  // namespace

WatcherFigures MeasureIdleWatcher(const WatcherScene& scene, Seconds span) {
    virt::VirtualCorvale corvale;
    virt::VirtualHidBus bus;
    // The index keeps the IDs distinct: i = 19 gives vendor 0x1013 and product 0x0113.
    for (int i = 0; i < scene.otherDevices; ++i) {
        virt::VirtualDeviceConfig other;
        other.vendorId = static_cast<std::uint16_t>(0x1000 + i);
        other.productId = static_cast<std::uint16_t>(0x0100 + i);
        bus.AddDevice(other, nullptr);
    }
    if (scene.corvalePresent) {
        virt::VirtualDeviceConfig deviceConfig;
        deviceConfig.productId = corvale.ProductId();
        corvale.Bind(bus.AddDevice(deviceConfig, &corvale));
    }
    MeteredBackend meter(bus);
    InstallHidBackend(&meter);

    WatcherFigures figures;
    std::atomic<int> reports{0};
    {
        // The inner block destroys the watcher before the reports are read and the backend is
        // uninstalled.
        CDeviceWatcher watcher;
        watcher.SetChangesReportedByOwner(scene.changesReported);
        const std::uint64_t enumerationsBefore = meter.Enumerations();
        const std::uint64_t identificationsBefore = meter.Identifications();
        const std::uint64_t opensBefore = meter.Opens();
        const Span measured;
        if (watcher.StartWatching(&CountReport, &reports)) {
            std::this_thread::sleep_for(span);
            watcher.StopWatching();
        }
        // Read after StopWatching, so the cost of stopping counts too.
        figures.wall = measured.Elapsed();
        figures.processCpu = measured.Cpu();
        figures.enumerations = meter.Enumerations() - enumerationsBefore;
        figures.identifications = meter.Identifications() - identificationsBefore;
        figures.opens = meter.Opens() - opensBefore;
    }
    figures.reports = reports.load();
    InstallHidBackend(nullptr);
    return figures;
}

}  // namespace corvale::perf
