#include "image_transfer_run.h"

#include <algorithm>

#include "commands/firmware_transfer.h"
#include "link/device_comm_app.h"
#include "link/hid_backend.h"
#include "metered_backend.h"
#include "virtual/corvale/virtual_corvale.h"

namespace corvale::perf {

TransferFigures WriteImages(FirmwarePackage& package, virt::LinkTiming timing, bool metered) {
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
    corvale.Bind(device);
    MeteredBackend meter(bus);
    InstallHidBackend(metered ? static_cast<HidBackend*>(&meter) : &bus);

    TransferFigures figures;
    {
        CDeviceCommApp connection;
        if (!connection.Open(kUpdateMode)) {
            figures.result = -4;
        } else {
            connection.isReady = 1;
            bus.ClearTrace();
            const std::size_t outBefore = device.OutputReportCount();
            const Seconds backendBefore = meter.Cpu();
            const Span span;
            for (PackageSlot& slot : package.slots) {
                if (!slot.IsFilled() || figures.result != 0) continue;
                CommandScope scope(connection);
                SetImageTransfer(scope.params(), slot.image.get(), slot.size, nullptr, nullptr);
                figures.result = scope.Execute(kImageCommand);
                figures.imageBytes += slot.size;
            }
            figures.wall = span.Elapsed();
            figures.processCpu = span.Cpu();
            figures.backendCpu = meter.Cpu() - backendBefore;
            figures.reportsOut = device.OutputReportCount() - outBefore;
            const std::vector<virt::WireTraceEntry> trace = bus.Trace();
            figures.reportsIn = static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(), [](const auto& entry) {
                return entry.direction == virt::WireDirection::In;
            }));
            connection.isReady = 0;
        }
        connection.Close();
    }
    InstallHidBackend(nullptr);
    return figures;
}

}  // namespace corvale::perf
