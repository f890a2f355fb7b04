#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/device_comm_app.h"
#include "link/window_messages.h"
#include "workflow/controller_view.h"
#include "workflow/device_watcher.h"
#include "workflow/firm_updater.h"

// The logic of the main dialog, shared by every front end: it owns the device connection,
// the firmware package, the device watcher and the update thread, follows the device's
// arrival, departure and mode changes, reads the device's versions, decides whether an
// update is needed, runs the update and reports its result. A front end draws (through
// ControllerView) and feeds the controller its events.
//
// Contract:
// - Every public operation is called on the front end's user-interface thread.
// - `mainWindow` receives WM_DEVICE_STATE (wParam = new DeviceState) from the watcher thread
//   and WM_UPDATE_DONE (wParam = result) from the update thread. The front end hands each
//   back on its user-interface thread to OnDeviceState and OnUpdateDone. WM_DEVICE_NOTIFY
//   needs nothing. Null: no window (no update can start; nothing is posted).
// - The view, `mainWindow` and every progress target must outlive Teardown (or the
//   controller, whichever comes first); neither thread posts after Teardown.
// - Start-up: BeginStartup, then either DeclineAgreement or FinishStartup with the package.
//   Closing: OnCloseCommand (button, Escape test passed), OnSystemClose (window close box),
//   then Teardown when the window goes away.
namespace corvale {

class FirmwarePackage;

enum class DialogPhase : int {
    Constructed = 0,  // object built, window not yet initialised
    Starting = 1,     // agreement, package loading
    Ready = 2,        // package loaded, watcher running
    Updating = 3,     // the update thread runs
    Finished = 4,     // an update has ended
    Closing = 5,      // a quit request was posted, or the window is going away
};

inline constexpr std::size_t kSlotCount = 6;
using VersionTexts = std::array<std::wstring, kSlotCount>;

// Selector of command 11 for each package slot.
inline constexpr std::array<std::uint8_t, kSlotCount> kVersionSelectors = {0x00, 0x21, 0x20, 0x22, 0x01, 0x01};

// Text numbers and exit codes the controller uses.
namespace texts {
inline constexpr int kDevicePresent = 4000;   // "After closing all applications ..., press "Start"."
inline constexpr int kConnectDevice = 4001;   // "Connect Corvale to USB port."
inline constexpr int kUpdating = 4004;        // "Updating..."
inline constexpr int kUpdateDone = 4005;
inline constexpr int kUpdateFailed = 4006;    // "Failed to update firmware."
inline constexpr int kWatcherFailed = 5001;
inline constexpr int kPackageFailed = 5002;
}  // namespace texts
inline constexpr int kExitClosed = 2;
inline constexpr int kExitError = 3;

// The device's version text from the 16-byte reply of command 11 (positions 4-19 of the
// parameter block): cut to 4 characters at the first zero byte, leading "0"s dropped while a
// decimal digit follows, each byte taken as one character.
std::wstring DeviceVersionText(const std::uint8_t* replyText);

// The device's version of a component whose read failed.
inline const std::wstring kUnreadVersion = L"---";

// True when the device's version `device` of a component needs the package's `package`:
// versions that end in letters of different classes (none, lower, upper case) always do,
// two of the same letter class whenever they differ, two plain numbers when the device's is
// the older one.
bool VersionNeedsUpdate(const std::wstring& device, const std::wstring& package);

// True when any present package slot needs an update (empty slots are not looked at).
bool AnySlotNeedsUpdate(const VersionTexts& device, const VersionTexts& package,
                        const std::array<bool, kSlotCount>& present);

// The overall percentage of the update: (value + currentImage x 100) / imageTotal.
unsigned OverallPercent(int value, std::uint32_t currentImage, std::uint32_t imageTotal);

class UpdateController {
public:
    explicit UpdateController(ControllerView& view, MessageTarget* mainWindow = nullptr);
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;
    // Stops both threads (waiting for them), closes the connection, releases the package.
    virtual ~UpdateController();

    // The window that receives the threads' messages; set before FinishStartup.
    void AttachWindow(MessageTarget* window);

    // Start-up: Starting, texts emptied.
    void BeginStartup();
    // The agreement was not accepted: Closing, Quit(2).
    void DeclineAgreement();
    // Loads the package (error box 5002 on failure), shows its versions, starts the watcher
    // (error box 5001 on failure): true and Ready, or false with Closing and Quit(3).
    bool FinishStartup(const std::uint8_t* packageBytes, std::size_t size);
    // Replaces the package (a file the user supplied): true when it loaded; false leaves it
    // empty after error box 5002. Refused (false, nothing changed) while an update runs.
    bool ReplacePackage(const std::uint8_t* packageBytes, std::size_t size);

    // WM_DEVICE_STATE.
    void OnDeviceState(DeviceState state);
    // Button Start.
    void OnStart();
    // WM_UPDATE_DONE.
    void OnUpdateDone(int result);
    // Button Close/Cancel, or the Escape test passed: Closing, Quit(2).
    void OnCloseCommand();
    // The window's close box: ignored while updating, otherwise as OnCloseCommand.
    void OnSystemClose();
    // The window is going away: Closing, progress closed, watcher stopped, connection closed.
    void Teardown();

    // For drawing.
    DialogPhase Phase() const { return phase; }
    int StatusTextId() const { return statusTextId; }
    const VersionTexts& DeviceVersions() const { return deviceVersions; }
    VersionTexts PackageVersions() const;
    std::array<bool, kSlotCount> PackageSlotsPresent() const;
    // The package cells: the versions of the filled slots, packed from cell 0.
    std::vector<std::wstring> PackageCellTexts() const;
    // What the device cell shows; none: it keeps its text (no image in slot 1).
    std::optional<std::wstring> DeviceCellText() const;

    // The connection, the watcher and the updater, for front ends and tests that look inside.
    CDeviceCommApp& Connection() { return connection; }
    CDeviceWatcher& Watcher() { return watcher; }
    CFirmUpdater& Updater() { return updater; }

private:
    static void StateCallback(int newState, void* context);
    static void ReportProgress(int value, void* context);

    bool StartWatcher();
    void StopWatcher();
    void CloseConnection();
    void ReadDeviceVersions();
    bool LoadPackage(const std::uint8_t* bytes, std::size_t size);
    void OpenProgressTarget(MessageTarget* target);
    void CloseProgress();
    void StartError();
    void FailStartup(int textBase);

    // Declared so that the threads (last) go first and everything they use outlives them.
    ControllerView& view;
    std::atomic<MessageTarget*> mainWindow;
    // The progress window as ReportProgress (update thread) sees it; the lock keeps a post
    // from racing the window's destruction.
    std::mutex progressLock;
    MessageTarget* progressTarget = nullptr;
    CDeviceCommApp connection;
    std::unique_ptr<FirmwarePackage> package;
    VersionTexts deviceVersions;
    DialogPhase phase = DialogPhase::Constructed;
    int statusTextId = 0;
    CDeviceWatcher watcher;
    CFirmUpdater updater;
};

}  // namespace corvale
