#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "virtual/corvale_identity.h"
#include "virtual/corvale/device_reports.h"
#include "virtual/corvale/fault_plan.h"
#include "virtual/corvale/firmware_receiver.h"
#include "virtual/corvale/register_store.h"
#include "virtual/corvale/request_assembler.h"
#include "virtual/corvale/task_timer.h"
#include "virtual/device_host.h"

// The virtual Corvale: a device model that answers the host's reports as the device does,
// switches between normal and update mode by leaving the bus and coming back under the other
// product ID, receives firmware, and misbehaves on purpose when a FaultPlan tells it to.
//
// Serve it under ProductId(), then Bind it to the DeviceHost that serves it. Delays are
// virtual milliseconds converted by the clock seam (config.clock, or the installed clock),
// so a scaled test clock makes them short; they run on the model's own worker thread.
namespace corvale::virt {

enum class DeviceMode { Normal, Update };

// Installed version text of every component selector: 0, 1, 0x20, 0x21, 0x22.
std::map<std::uint8_t, std::string> DefaultInstalledVersions();

struct VirtualCorvaleConfig {
    std::uint16_t normalProductId = kDeviceNormalProductId;  // or kDeviceNormalAltProductId
    DeviceMode startMode = DeviceMode::Normal;
    bool startAttached = true;  // false: on the bus only after PlugIn()
    // Version text per component selector (up to 16 characters). By default every
    // component runs "3.12", older than the firmware package.
    std::map<std::uint8_t, std::string> versions = DefaultInstalledVersions();
    // The device leaves the bus this long after the host has read its mode switch reply:
    // the reply goes out before the device restarts, and a bus drops the reports nobody has
    // read when the device leaves. A host that never reads the reply is given
    // `replyReadBound` of real time.
    std::uint32_t leaveDelayMs = 20;
    std::chrono::milliseconds replyReadBound{5000};
    std::uint32_t reEnumerationDelayMs = 1000;  // off the bus to back in the other mode
    std::uint32_t endPhaseMs = 500;             // end request of an image to its reply
    std::uint32_t applyMs = 200;                // apply reply to its completion notification
    // A device in normal mode refuses firmware transfers (status 0x01).
    bool transfersOnlyInUpdateMode = true;
    Clock* clock = nullptr;  // null: CurrentClock() at each delay
};

class VirtualCorvale final : public DeviceModel {
public:
    explicit VirtualCorvale(VirtualCorvaleConfig config = {});
    ~VirtualCorvale() override;
    VirtualCorvale(const VirtualCorvale&) = delete;
    VirtualCorvale& operator=(const VirtualCorvale&) = delete;

    void Bind(DeviceHost& host);
    void OnOutputReport(const std::uint8_t* data) override;

    void SetFaultPlan(FaultPlan plan);

    // The device on its own initiative.
    void SendNotification(std::uint8_t kind, std::uint16_t value);
    void SendText(std::uint8_t code, const std::string& text);
    void SendReports(const std::vector<Report>& reports);
    void Unplug();
    void PlugIn();  // back on the bus under the current mode's product ID
    // The device loses power and gets it back: it leaves the bus (also in the middle of a
    // request, a reply or a restart, all of which are forgotten) and starts again after the
    // re-enumeration delay. Its boot loader keeps it in update mode while an image is
    // half-written (a start taken, no image installed since); otherwise it starts in normal
    // mode. Installed versions stay.
    void PowerCycle();

    // Observers; safe to call from any thread at any time.
    DeviceMode Mode() const;
    std::uint16_t ProductId() const;
    bool Attached() const;
    std::string InstalledVersion(std::uint8_t selector) const;
    // Complete requests that carried this code, of either kind, well-formed or not.
    int RequestCount(std::uint16_t code) const;
    // Write requests of code 0x0001 with this argument.
    int ModeSwitchCount(std::uint8_t argument) const;
    // Every protocol violation by the host, in the order they happened.
    std::vector<std::string> Violations() const;
    int FaultFireCount(std::size_t rule) const;
    // Waits until rule `rule` of the fault plan has fired `times` times: a test that acts
    // at one request waits on its arrival, not on a guess of time. False at the deadline.
    bool WaitForFault(std::size_t rule, int times, std::chrono::milliseconds deadline) const;
    // Step codes of the apply requests of module images, in order.
    std::vector<std::uint8_t> AppliedSteps() const;
    std::vector<std::uint8_t> ReadBlockMemory(std::uint16_t code, std::uint32_t address, std::size_t length) const;
    // Replies, leaves and returns that are scheduled and not yet done.
    std::size_t PendingTasks() const;
    // Waits until everything scheduled has been done; false at the deadline.
    bool WaitUntilIdle(std::chrono::milliseconds deadline) const;

private:
    struct HostAction {
        enum class Type { Send, Leave, Return };
        Type type = Type::Send;
        Report report{};
        DeviceMode mode = DeviceMode::Normal;    // Return: the mode to come back in
        std::optional<DeviceMode> comeBackIn;  // Leave: return in this mode ...
        std::uint32_t comeBackAfterMs = 0;     // ... after this long

        static HostAction Send(const Report& report);
        static HostAction Leave(std::optional<DeviceMode> comeBackIn = std::nullopt, std::uint32_t afterMs = 0);
        static HostAction Return(DeviceMode mode);
    };
    using Actions = std::vector<HostAction>;

    struct Effects;

    std::chrono::nanoseconds Delay(std::uint32_t ms) const;
    std::uint16_t ProductIdOf(DeviceMode mode) const;
    void Record(const std::vector<std::string>& violations);

    void HandleRequest(const std::vector<std::uint8_t>& request, Actions& now);
    Response HandleCommand(std::uint8_t kind, std::uint16_t code, std::uint8_t argument,
                           const std::vector<std::uint8_t>& payload, Effects& effects);
    Response HandleTransfer(std::uint16_t code, std::uint8_t argument, const std::vector<std::uint8_t>& payload,
                            Effects& effects);
    void Emit(Response response, const std::vector<std::size_t>& fired, bool dataPhase, Effects effects,
              Actions& now);

    // Called with state_ held: adds `actions` to `now` (delivered once state_ is released)
    // when there is no delay and `now` is given, else runs them on the worker thread.
    void Later(std::uint32_t delayMs, Actions actions, Actions* now);
    // Called with state_ held: `leave` follows once the host has read the reply sent
    // `replyDelayMs` from now.
    void LeaveOnceRead(std::uint32_t replyDelayMs, const HostAction& leave);
    // On the worker thread: waits in short slices, so that Stop is never held up for long.
    void AwaitReplyRead(std::uint64_t generation, const HostAction& leave,
                        std::chrono::steady_clock::time_point bound);
    // Called with serial_ held and state_ released.
    void Deliver(const Actions& actions, std::uint64_t generation);

    const VirtualCorvaleConfig config_;

    // serial_ orders everything that reaches the host; state_ guards the fields below and
    // is never held while the host is called.
    std::mutex serial_;
    mutable std::mutex state_;
    mutable std::condition_variable faultFired_;
    DeviceHost* host_ = nullptr;
    DeviceMode mode_;
    bool attached_;
    std::uint64_t generation_ = 0;  // changes whenever the device leaves or comes back
    bool detachOwed_ = false;       // left, and the host has not been told yet
    std::map<std::uint8_t, std::string> versions_;
    RequestAssembler assembler_;
    RegisterStore registers_;
    BlockMemory memory_;
    FirmwareReceiver receiver_;
    FaultTracker faults_;
    std::map<std::uint16_t, int> requestCounts_;
    std::map<std::uint8_t, int> modeSwitchCounts_;
    std::vector<std::string> violations_;
    std::vector<std::uint8_t> appliedSteps_;
    // Held in the device's flash: survives every restart until an image is installed.
    bool imageUnfinished_ = false;

    // Last: its thread is joined before anything it may touch goes away.
    TaskTimer timer_;
};

}  // namespace corvale::virt
