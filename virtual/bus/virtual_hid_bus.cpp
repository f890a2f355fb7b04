/*
 * Implements the bus as a registry of devices reached through path strings. Enumerate hands out
 * paths made of device number and generation; Identify and Open parse them back and refuse a path
 * whose generation has passed. Open returns a handle that shares the core with the bus and its
 * devices, so handles and locks can outlive the bus object. The core's mutex guards the device
 * list, the trace and the set of locked identities.
 */
#include "virtual/bus/virtual_hid_bus.h"

#include <algorithm>
#include <charconv>

#include "virtual/bus/bus_core.h"
#include "virtual/bus/virtual_handle.h"

namespace corvale::virt {

namespace {

// "virtual/<device number>/<generation>": a path names one enumeration of one device, so a
// device that left and came back is not reached through its old path.
constexpr std::string_view kPathPrefix = "virtual/";

// Device 2 after three generation steps gives "virtual/2/3".
std::string PathOf(const detail::DeviceCore& device) {
    return std::string(kPathPrefix) + std::to_string(device.number) + "/" + std::to_string(device.generation);
}

// Checks the form only. A number such as -1 or 99 parses, so callers must check the range before
// indexing. The outputs may be written even when the result is false.
bool ParsePath(const std::string& path, int& number, unsigned& generation) {
    if (!path.starts_with(kPathPrefix)) return false;
    const char* first = path.data() + kPathPrefix.size();
    const char* last = path.data() + path.size();
    auto [slash, numberError] = std::from_chars(first, last, number);
    if (numberError != std::errc() || slash == last || *slash != '/') return false;
    auto [end, generationError] = std::from_chars(slash + 1, last, generation);
    // Requiring the end of the string rejects trailing text, as in "virtual/2/3x".
    return generationError == std::errc() && end == last;
}

// Holds one identity for as long as it lives; destroying it makes the identity available again. It
// must not be destroyed by a thread holding the bus mutex, which its destructor takes.
class BusDeviceLock final : public DeviceLock {
public:
    BusDeviceLock(std::shared_ptr<detail::BusCore> bus, std::string identity)
        : bus_(std::move(bus)), identity_(std::move(identity)) {}
    ~BusDeviceLock() override {
        std::lock_guard lock(bus_->mutex);
        bus_->lockedIdentities.erase(identity_);
    }

private:
    std::shared_ptr<detail::BusCore> bus_;
    std::string identity_;
};

}  // namespace

VirtualHidBus::VirtualHidBus(LinkTiming timing) : core_(std::make_shared<detail::BusCore>(timing)) {}

VirtualHidBus::~VirtualHidBus() {
    std::lock_guard lock(core_->mutex);
    for (auto& device : core_->devices) {
        device->attached = false;
        // Together with the cleared flag this makes open handles dead, and the notifications below
        // get blocked reads and writes to return.
        ++device->generation;
    }
    core_->changed.notify_all();
    core_->readable.notify_all();
}

VirtualDevice& VirtualHidBus::AddDevice(const VirtualDeviceConfig& config, DeviceModel* model) {
    std::lock_guard lock(core_->mutex);
    auto device = std::make_shared<detail::DeviceCore>();
    // Numbers start at 1 and devices are not removed from the list, so number - 1 remains the
    // index that Identify and Open use.
    device->number = static_cast<int>(core_->devices.size()) + 1;
    device->config = config;
    device->model = model;
    device->productId = config.productId;
    device->attached = config.plugged;
    core_->devices.push_back(device);
    // Held by pointer so that the returned reference stays valid when the vector grows.
    devices_.push_back(std::make_unique<VirtualDevice>(core_, std::move(device)));
    return *devices_.back();
}

bool VirtualHidBus::Enumerate(std::vector<std::string>& paths) {
    std::lock_guard lock(core_->mutex);
    std::vector<const detail::DeviceCore*> present;
    for (const auto& device : core_->devices) {
        if (device->attached) present.push_back(device.get());
    }
    // Must be stable to keep equal orders as added: devices 1, 2, 3 with orders 1, 0, 0 are listed
    // as 2, 3, 1.
    std::stable_sort(present.begin(), present.end(), [](const detail::DeviceCore* a, const detail::DeviceCore* b) {
        return a->config.enumerationOrder < b->config.enumerationOrder;
    });
    // Appends, so paths already in the caller's vector stay in front.
    for (const detail::DeviceCore* device : present) paths.push_back(PathOf(*device));
    return true;
}

bool VirtualHidBus::Identify(const std::string& path, HidInterfaceInfo& ids) {
    int number = 0;
    unsigned generation = 0;
    if (!ParsePath(path, number, generation)) return false;
    std::lock_guard lock(core_->mutex);
    if (number < 1 || number > static_cast<int>(core_->devices.size())) return false;
    const detail::DeviceCore& device = *core_->devices[static_cast<std::size_t>(number) - 1];
    if (!device.attached || device.generation != generation) return false;
    // The same fields are filled in the VirtualHandle constructor; keep both in step, or a device
    // is described differently before and after opening.
    ids.vendorId = device.config.vendorId;
    ids.productId = device.productId;
    ids.versionNumber = device.config.versionNumber;
    ids.serialNumber = device.config.serialNumber;
    ids.location = LocationOf(device);
    ids.inputReportLength = device.config.inputReportLength;
    ids.outputReportLength = device.config.outputReportLength;
    ids.outputReportId = device.config.outputReportId;
    ids.usagePage = device.config.usagePage;
    return true;
}

std::unique_ptr<HidDevice> VirtualHidBus::Open(const std::string& path, HidOpenError* error) {
    // Set in advance so that each early return below reports NotFound.
    if (error) *error = {HidOpenError::NotFound, detail::DeviceGoneError()};
    int number = 0;
    unsigned generation = 0;
    if (!ParsePath(path, number, generation)) return nullptr;
    std::lock_guard lock(core_->mutex);
    if (number < 1 || number > static_cast<int>(core_->devices.size())) return nullptr;
    const std::shared_ptr<detail::DeviceCore>& device = core_->devices[static_cast<std::size_t>(number) - 1];
    if (!device->attached || device->generation != generation) return nullptr;
    if (error) *error = HidOpenError::None;
    // The constructor adds the handle to the device's list and relies on the mutex held here.
    return std::make_unique<detail::VirtualHandle>(core_, device);
}

std::unique_ptr<DeviceLock> VirtualHidBus::LockDevice(const std::string& identity, DeviceLockOutcome& outcome) {
    std::lock_guard lock(core_->mutex);
    // The insert both tests and claims the identity in one step. The identity is not matched
    // against the devices, and Open does not look at it.
    if (!core_->lockedIdentities.insert(identity).second) {
        outcome = DeviceLockOutcome::Busy;
        return nullptr;
    }
    outcome = DeviceLockOutcome::Taken;
    return std::make_unique<BusDeviceLock>(core_, identity);
}

std::vector<WireTraceEntry> VirtualHidBus::Trace() const {
    std::lock_guard lock(core_->mutex);
    return core_->trace;
}

void VirtualHidBus::ClearTrace() {
    std::lock_guard lock(core_->mutex);
    // Times of later entries still count from the bus's creation, not from this call.
    core_->trace.clear();
}

// Trace returns a copy and releases the mutex, so traffic on the bus goes on while the copy is
// saved.
bool VirtualHidBus::SaveTrace(const std::string& path) const { return SaveWireTrace(Trace(), path); }

}  // namespace corvale::virt
