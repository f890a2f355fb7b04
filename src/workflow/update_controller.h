#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/device_comm_app.h"
#include "link/hid/device_filter.h"
#include "link/hid/device_lock.h"
#include "base/clock.h"
#include "base/message_target.h"
#include "package/checked_package.h"
#include "workflow/controller_view.h"
#include "workflow/device_watcher.h"
#include "workflow/firm_updater.h"
#include "workflow/progress_percent.h"
#include "workflow/update_progress.h"
#include "workflow/version_rules.h"
#include "connection/notification_relay.h"
#include "workflow/update_messages.h"
#include "texts/text_ids.h"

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
//   back on its user-interface thread to OnDeviceState and OnUpdateDone. From BeginStartup
//   to Teardown it is also the process's main message target, so the connection's device
//   notifications (WM_DEVICE_NOTIFY) reach it; they need nothing. Null: no window (no
//   update can start; nothing is posted).
// - The view and `mainWindow` must outlive the controller: an update still running at
//   Teardown posts its result until the destructor has waited for it. A progress target
//   must stay valid until the view's CloseProgress; nothing is posted to it afterwards.
//   A view that holds the controller as a member calls Teardown while it still stands;
//   after Teardown the controller asks nothing more of the view.
// - Status: the controller owns the status text and the Start rule. It tells the view each
//   change of the status through SetStatusText and of the Start rule through EnableStart;
//   ShowResult draws the result's status, which StatusTextId() then holds.
// - Start-up: BeginStartup, then either DeclineAgreement or FinishStartup with the package.
//   Closing: OnCloseCommand (button, Escape test passed), OnSystemClose (window close box),
//   then Teardown when the window goes away.
// - The result: when the update thread has written every image and sent the switch back, the
//   controller keeps the progress open with status 4009 ("Restarting Corvale…") and waits,
//   as long as the update thread waits for update mode, for the device back in normal mode
//   with every version read. Only the package's versions make it a success (ShowResult(0));
//   anything else is a failure (kNotConfirmed) with its reason: at once for a refused switch
//   back or a device that restarted in update mode, otherwise at the end of that time. A failed update waits only for
//   the watcher's next look. Every failure names the next step (Ending()) from where the device
//   is then; a device left in update mode after a failure keeps Start available.
// - One device, one program: from Start on, the watcher and the connection see only the
//   device being updated, followed by its identity through its restarts; with two or more
//   Corvales attached and none followed, Start stays disabled. Before its first request to a
//   device the controller takes the device's lock (HidBackend::LockDevice) and keeps it while
//   the device stays present, through an update and its restarts, until Teardown; a device
//   whose lock another program holds gets no request, and Start stays disabled until the
//   lock is free. Both on the user-interface thread.
namespace corvale {

enum class DialogPhase : int {
    Constructed = 0,  // object built, window not yet initialised
    Starting = 1,     // agreement, package loading
    Ready = 2,        // package loaded, watcher running
    Updating = 3,     // the update thread runs
    Finished = 4,     // an update has ended
    Closing = 5,      // a quit request was posted, or the window is going away
    Confirming = 6,   // the update thread ended: the device is looked at, and after a good write read again
};

// How an update ended, beyond its result code: why it is not confirmed, and what the user does
// next. Texts are named by base number; their values fill the texts' places.
struct UpdateEnding {
    int problemText = 0;  // 0: none
    std::vector<std::wstring> problemValues;
    int nextStepText = 0;  // 0: nothing to do (the update is confirmed)
};

// Exit codes the controller uses.
inline constexpr int kExitClosed = 2;
inline constexpr int kExitError = 3;

class UpdateController {
public:
    // The connection and the watcher reach the device through `backend`; the connection, the
    // watcher and the update sequence wait on `clock`. Null: the process-wide one at each use.
    explicit UpdateController(ControllerView& view, MessageTarget* mainWindow = nullptr, HidBackend* backend = nullptr,
                              Clock* clock = nullptr);
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;
    // Teardown, then waits for the update thread and releases the package.
    virtual ~UpdateController();

    // Start-up: Starting, texts emptied.
    void BeginStartup();
    // The agreement was not accepted: Closing, Quit(2).
    void DeclineAgreement();
    // Takes the package (error box 5002 unless its check accepted it), shows its versions,
    // starts the watcher (error box 5001 on failure): true and Ready, or false with Closing
    // and Quit(3).
    bool FinishStartup(CheckedPackage package);
    // Replaces the package (a file the user supplied): true when its check accepted it; false
    // after error box 5002, with the package it had still in use. Refused (false, nothing
    // changed) while an update runs.
    bool ReplacePackage(CheckedPackage package);

    // WM_DEVICE_STATE.
    void OnDeviceState(DeviceState state);
    // Button Start: ignored unless CanStart().
    void OnStart();
    // WM_UPDATE_DONE.
    void OnUpdateDone(int result);
    // Button Close/Cancel, or the Escape test passed: Closing, Quit(2). Ignored while an
    // update runs, however the request came.
    void OnCloseCommand();
    // The window's close box: as OnCloseCommand.
    void OnSystemClose();
    // The machine resumed from sleep: a device being written was reset on the way, so the
    // running update ends now through its link, as after an unplug.
    void OnResume();
    // False while an update runs or is being confirmed: the session must not end then.
    bool MayEndSession() const { return !UpdateInProgress(); }
    // From Start until the result is shown.
    bool UpdateInProgress() const { return phase == DialogPhase::Updating || phase == DialogPhase::Confirming; }
    // The front end is going away: Closing, session hold ended, progress closed, watcher
    // stopped, connection closed. The one exit sequence; the destructor runs it too.
    void Teardown();

    // For drawing.
    DialogPhase Phase() const { return phase; }
    int StatusTextId() const { return statusTextId; }
    // The status asks the user to act, or reports a failure: drawn so that it stands out.
    bool StatusIsAlert() const;
    // The status line and Start follow the device only before an update.
    bool StatusFollowsDevice() const;
    // Start is offered: a device is ready, no update has run yet, and the package has images;
    // or an update failed and the device is in update mode, waiting for the next one.
    bool CanStart() const;
    // The last update's reason and next step, once its result is shown.
    const UpdateEnding& Ending() const { return ending; }
    // The package must be written: the device is in update mode (an earlier update did not
    // finish, and versions read in update mode prove nothing), or a slot's version differs.
    bool UpdateNeeded() const;
    // Reads the versions of the device the connection is open on once more (a device still
    // starting may not answer at first); false when no connection is ready.
    bool RereadDeviceVersions();
    // The present device is being updated by another program: nothing was sent to it.
    bool DeviceBusy() const { return statusTextId == text::kDeviceBusy; }
    // The identity of the device the connection is open on ("" when none is open, or when the
    // platform tells none).
    std::string ConnectedIdentity();
    const VersionTexts& DeviceVersions() const { return deviceVersions; }
    VersionTexts PackageVersions() const;
    SlotsPresent PackageSlotsPresent() const;
    // The package cells: the versions of the filled slots, packed from cell 0.
    std::vector<std::wstring> PackageCellTexts() const;
    // What the device cell shows; none: it keeps its text (no image in slot 1).
    std::optional<std::wstring> DeviceCell() const;

    // The connection, the watcher and the updater, for front ends and tests that look inside.
    CDeviceCommApp& Connection() { return connection; }
    CDeviceWatcher& Watcher() { return watcher; }
    CFirmUpdater& Updater() { return updater; }
    // The update's progress as the update thread published it with its last
    // WM_UPDATE_PROGRESS. Any thread.
    UpdateProgress Progress();

private:
    static void StateCallback(int newState, void* context);
    static void ReportProgress(int value, std::uint32_t bytesDone, void* context);

    bool StartWatcher();
    void StopWatcher();
    void CloseConnection();
    void ReadDeviceVersions();
    // Takes the lock of the device the connection has just opened, unless already held: false
    // when another program holds it.
    bool ClaimDevice();
    // The identity and path of the interface the connection is open on; false when none is.
    bool ConnectedDevice(std::string& identity, std::string& path);
    void ReleaseDevice();
    // Shows the device that cannot be used now (several attached, or busy) and closes the link.
    void RefuseDevice(int textBase);
    // The package's slots; all empty before one is taken.
    const std::array<CheckedSlot, kPackageSlotCount>& PackageSlots() const;
    void RegisterMainTarget();
    void UnregisterMainTarget();
    void EndSessionHold();
    void CloseProgress();
    void StartError();
    void FailStartup(int textBase);
    // Tells the view only of a change.
    void SetStatus(int textBase);
    // The device's state while the update is confirmed: read it, and end when it is settled.
    void Confirm(DeviceState state);
    // The confirmation is over (every version read, or the limit passed): success or not.
    void FinishConfirmation();
    // Ends the update with `result` and shows it.
    void FinishUpdate(int result);
    // What to do after a failure, from where the device is now.
    int NextStep() const;
    bool AnyVersionUnread() const;

    // Declared so that the threads (last) go first and everything they use outlives them.
    ControllerView& view;
    Clock* clock;
    std::atomic<MessageTarget*> mainWindow;
    // The progress window as ReportProgress (update thread) sees it; the lock keeps a post
    // from racing the window's destruction.
    std::mutex progressLock;
    MessageTarget* progressTarget = nullptr;
    UpdateProgress publishedProgress;
    // Between the given backend and the connection and watcher: narrowed to one device at Start.
    DeviceFilter deviceFilter;
    std::unique_ptr<DeviceLock> deviceLock;
    std::string lockedIdentity;
    CDeviceCommApp connection;
    // Only an accepted package is kept: a damaged image anywhere would leave the device half-written.
    std::optional<CheckedPackage> package;
    VersionTexts deviceVersions;
    // The mode the connection was opened in (kDeviceNormal or kDeviceUpdate); 0 while closed.
    DeviceState connectedMode = kDeviceAbsent;
    DialogPhase phase = DialogPhase::Constructed;
    bool sessionHeld = false;
    int statusTextId = 0;
    // When the confirmation began, on the clock's tick counter.
    std::uint32_t confirmStart = 0;
    // The update thread's result, while the update is confirmed.
    int threadResult = 0;
    bool switchBackRefused = false;
    // The device restarts after the switch back: the result waits for it.
    bool awaitRestart = false;
    // The device has left since the confirmation began: back in update mode, it restarted there.
    bool seenAway = false;
    UpdateEnding ending;
    CDeviceWatcher watcher;
    CFirmUpdater updater;
};

}  // namespace corvale
