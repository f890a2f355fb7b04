#include "workflow/update_controller.h"

#include <utility>
#include <vector>

#include "link/hid/corvale_identity.h"
#include "base/result_codes.h"
#include "package/image_format.h"
#include "package/version_text.h"
#include "texts/text_ids.h"
#include "workflow/update_messages.h"
#include "base/default_clock.h"

namespace corvale {

namespace {

bool IsPresentState(DeviceState state) { return state == kDeviceNormal || state == kDeviceUpdate; }

// As long as the update thread waits for the device to come back in update mode.
constexpr std::uint32_t kConfirmLimitMs = CFirmUpdater::kFirstWaitSleeps * CFirmUpdater::kPollIntervalMs;

}  // namespace

UpdateController::UpdateController(ControllerView& view, MessageTarget* mainWindow, HidBackend* backend, Clock* clock)
    : view(view),
      clock(clock),
      mainWindow(mainWindow),
      deviceFilter(backend),
      connection(&deviceFilter, clock),
      watcher(&deviceFilter, clock),
      updater(clock) {
    currentDeviceState.store(kDeviceUnknown);
}

UpdateController::~UpdateController() {
    Teardown();
    // The update thread borrows the package's images: it is waited for before they go.
    updater.Release();
    package.reset();
}

void UpdateController::RegisterMainTarget() {
    if (MessageTarget* window = mainWindow.load()) SetMainMessageTarget(window);
}

void UpdateController::UnregisterMainTarget() {
    if (MessageTarget* window = mainWindow.load()) ClearMainMessageTarget(window);
}

void UpdateController::BeginStartup() {
    deviceVersions = {};
    package.reset();
    phase = DialogPhase::Starting;
    statusTextId = 0;
    RegisterMainTarget();
}

void UpdateController::DeclineAgreement() {
    phase = DialogPhase::Closing;
    view.Quit(kExitClosed);
}

bool UpdateController::FinishStartup(CheckedPackage checked) {
    if (!checked.Accepted()) {
        FailStartup(text::kCannotFormatFirmware);
        return false;
    }
    package = std::move(checked);
    view.ShowPackageVersions();
    if (!StartWatcher()) {
        FailStartup(text::kCannotFindDevice);
        return false;
    }
    phase = DialogPhase::Ready;
    return true;
}

bool UpdateController::ReplacePackage(CheckedPackage checked) {
    // The running update borrows the current images, and its confirmation their versions.
    if (UpdateInProgress()) return false;
    if (!checked.Accepted()) {
        view.ShowErrorBox(text::kCannotFormatFirmware);
        return false;
    }
    package = std::move(checked);
    view.ShowPackageVersions();
    view.ShowDeviceVersion(false);
    return true;
}

void UpdateController::FailStartup(int textBase) {
    phase = DialogPhase::Closing;
    view.ShowErrorBox(textBase);
    view.Quit(kExitError);
}

const std::array<CheckedSlot, kPackageSlotCount>& UpdateController::PackageSlots() const {
    static const std::array<CheckedSlot, kPackageSlotCount> kNoSlots{};
    return package ? package->Slots() : kNoSlots;
}

void UpdateController::StateCallback(int newState, void* context) {
    auto* self = static_cast<UpdateController*>(context);
    if (!self) return;
    if (MessageTarget* window = self->mainWindow.load()) {
        window->Post(WM_DEVICE_STATE, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(newState)), 0);
    }
}

bool UpdateController::StartWatcher() { return watcher.StartWatching(&UpdateController::StateCallback, this); }

void UpdateController::StopWatcher() { watcher.StopWatching(); }

void UpdateController::CloseConnection() {
    connection.isReady.store(0);
    connection.Close();
    deviceVersions = {};
    connectedMode = kDeviceAbsent;
}

bool UpdateController::UpdateNeeded() const {
    return connectedMode == kDeviceUpdate || AnySlotNeedsUpdate(deviceVersions, PackageVersions(), PackageSlotsPresent());
}

void UpdateController::SetStatus(int textBase) {
    if (textBase == statusTextId) return;
    statusTextId = textBase;
    view.SetStatusText(textBase);
}

bool UpdateController::StatusFollowsDevice() const {
    return phase == DialogPhase::Starting || phase == DialogPhase::Ready;
}

bool UpdateController::StatusIsAlert() const {
    return statusTextId == text::kPressStart || statusTextId == text::kConnectDevice ||
           statusTextId == text::kUpdateFailed || statusTextId == text::kConnectOnlyOne ||
           statusTextId == text::kDeviceBusy;
}

bool UpdateController::CanStart() const {
    if (!package) return false;
    if (phase == DialogPhase::Ready) return statusTextId == text::kPressStart;
    // After a failure, a device left in update mode is one click from being brought back.
    return phase == DialogPhase::Finished && statusTextId == text::kUpdateFailed && connectedMode == kDeviceUpdate;
}

void UpdateController::OnDeviceState(DeviceState state) {
    if (phase == DialogPhase::Confirming) {
        Confirm(state);
        return;
    }
    if (state == kDeviceAbsent) {
        CloseConnection();
        if (StatusFollowsDevice()) {
            // Kept, in an update and after it, through the device's restarts.
            ReleaseDevice();
            SetStatus(text::kConnectDevice);
        }
        if (StatusFollowsDevice() || phase == DialogPhase::Finished) view.EnableStart(CanStart());
        view.ShowDeviceVersion(true);
        return;
    }
    if (state == kDeviceSeveral) {
        ReleaseDevice();
        RefuseDevice(text::kConnectOnlyOne);
        return;
    }
    // The watcher reports only 0, 1, 2 and 3; anything else is not a device state.
    if (!IsPresentState(state)) return;

    view.ShowWaitCursor(true);
    if (connection.Open(state)) {
        if (!ClaimDevice()) {
            view.ShowWaitCursor(false);
            RefuseDevice(text::kDeviceBusy);
            // Asked again at the next poll, until the other program lets the device go.
            watcher.ReportAgain();
            return;
        }
        connection.isReady.store(1);
        connectedMode = state;
        ReadDeviceVersions();
    }
    view.ShowWaitCursor(false);
    if (StatusFollowsDevice()) SetStatus(text::kPressStart);
    if (StatusFollowsDevice() || phase == DialogPhase::Finished) view.EnableStart(CanStart());
    view.ShowDeviceVersion(false);
}

void UpdateController::Confirm(DeviceState state) {
    // Still in update mode right after the switch back, the device is about to restart: it is
    // opened once it has, not read on its way out.
    const bool leaving = state == kDeviceUpdate && awaitRestart && !seenAway;
    if (IsPresentState(state) && connectedMode != state && !leaving) {
        CloseConnection();
        view.ShowWaitCursor(true);
        // The lock is still this program's: it was kept through the device's restart.
        if (connection.Open(state) && ClaimDevice()) {
            connection.isReady.store(1);
            connectedMode = state;
            ReadDeviceVersions();
        } else {
            CloseConnection();
        }
        view.ShowWaitCursor(false);
        view.ShowDeviceVersion(connectedMode == kDeviceAbsent);
    } else if (state == kDeviceNormal && AnyVersionUnread()) {
        // A device still starting may not answer every read at first: asked again each poll.
        ReadDeviceVersions();
        view.ShowDeviceVersion(false);
    } else if (!IsPresentState(state) && connectedMode != kDeviceAbsent) {
        CloseConnection();
        view.ShowDeviceVersion(true);
    }
    // A failure the device did not answer with a restart waited only for this look, to tell
    // the next step from where the device is.
    if (threadResult != kOk && !awaitRestart) {
        FinishUpdate(threadResult);
        return;
    }
    // Said outright, or seen: the device stays in update mode, and waiting would not change it.
    const bool refused = switchBackRefused;
    const bool restartedInUpdateMode = connectedMode == kDeviceUpdate && seenAway;
    if (!IsPresentState(state)) seenAway = true;
    if (refused || restartedInUpdateMode) {
        if (threadResult != kOk) {
            FinishUpdate(threadResult);
            return;
        }
        ending.problemText = refused ? text::kSwitchBackRefused : text::kBackInUpdateMode;
        FinishUpdate(kNotConfirmed);
        return;
    }
    const bool timedOut = GivenOrCurrentClock(clock).TickCount() - confirmStart >= kConfirmLimitMs;
    if ((connectedMode == kDeviceNormal && !AnyVersionUnread()) || timedOut) {
        if (threadResult != kOk) {
            FinishUpdate(threadResult);
        } else {
            FinishConfirmation();
        }
        return;
    }
    // Each poll brings the device's state again, so the limit is looked at even while it is away.
    watcher.ReportAgain();
}

bool UpdateController::AnyVersionUnread() const {
    const SlotsPresent present = PackageSlotsPresent();
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (present[slot] && deviceVersions[slot] == kUnreadVersion) return true;
    }
    return false;
}

void UpdateController::FinishConfirmation() {
    if (connectedMode != kDeviceNormal) {
        ending.problemText = text::kNotBackInNormalMode;
        ending.problemValues = {std::to_wstring(kConfirmLimitMs / 1000)};
        FinishUpdate(kNotConfirmed);
        return;
    }
    const VersionTexts expected = PackageVersions();
    const SlotsPresent present = PackageSlotsPresent();
    std::wstring reportedList, expectedList;
    bool equal = true;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!present[slot]) continue;
        const std::string_view markText = kImageKinds[slot].mark;
        const std::wstring mark(markText.begin(), markText.end());
        const std::wstring separator = reportedList.empty() ? L"" : L", ";
        reportedList += separator + mark + L" " + deviceVersions[slot];
        expectedList += separator + mark + L" " + expected[slot];
        equal = equal && VersionTextToNumber(std::wstring_view(deviceVersions[slot])) ==
                             VersionTextToNumber(std::wstring_view(expected[slot]));
    }
    if (!equal) {
        ending.problemText = text::kVersionsAfterUpdate;
        ending.problemValues = {reportedList, expectedList};
    }
    FinishUpdate(equal ? kOk : kNotConfirmed);
}

int UpdateController::NextStep() const {
    DeviceState where = connectedMode;
    if (where == kDeviceAbsent) where = currentDeviceState.load();
    if (where == kDeviceUpdate) return text::kNextStepUpdateMode;
    if (where == kDeviceNormal) return text::kNextStepRunAgain;
    return text::kNextStepReconnect;
}

void UpdateController::FinishUpdate(int result) {
    phase = DialogPhase::Finished;
    EndSessionHold();
    CloseProgress();
    statusTextId = result == kOk ? text::kUpdated : text::kUpdateFailed;
    ending.nextStepText = result == kOk ? 0 : NextStep();
    view.ShowResult(result);
    view.EnableStart(CanStart());
    // A device the confirmation did not open is opened and read where it is now.
    if (connectedMode == kDeviceAbsent) watcher.ReportAgain();
}

void UpdateController::RefuseDevice(int textBase) {
    CloseConnection();
    if (StatusFollowsDevice()) {
        SetStatus(textBase);
        view.EnableStart(CanStart());
    }
    view.ShowDeviceVersion(true);
}

bool UpdateController::ConnectedDevice(std::string& identity, std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(connection.connectionLock);
    const HidDeviceInfo* device = connection.link ? connection.link->port.device() : nullptr;
    if (!device) return false;
    identity = DeviceIdentityOf(device->attributes);
    path = device->path;
    return true;
}

std::string UpdateController::ConnectedIdentity() {
    std::string identity, path;
    ConnectedDevice(identity, path);
    return identity;
}

bool UpdateController::ClaimDevice() {
    std::string identity, path;
    if (!ConnectedDevice(identity, path)) return false;
    // A device whose platform tells no identity is known by its path alone.
    identity = IdentityOrPath(identity, path);
    if (deviceLock && identity == lockedIdentity) return true;
    ReleaseDevice();
    DeviceLockOutcome outcome = DeviceLockOutcome::Unavailable;
    deviceLock = deviceFilter.LockDevice(identity, outcome);
    if (outcome == DeviceLockOutcome::Busy) return false;
    // Where no lock can be made at all, the device is used without one rather than not at all.
    lockedIdentity = identity;
    return true;
}

void UpdateController::ReleaseDevice() {
    deviceLock.reset();
    lockedIdentity.clear();
}

bool UpdateController::RereadDeviceVersions() {
    if (connection.isReady.load() == 0) return false;
    ReadDeviceVersions();
    return true;
}

void UpdateController::ReadDeviceVersions() {
    // One scope for all six reads: the update thread writes no image between two of them, and
    // it never holds the connection while this thread waits.
    CommandScope scope(connection);
    deviceVersions = corvale::ReadDeviceVersions(scope);
}

void UpdateController::OnStart() {
    if (!CanStart()) return;
    ending = {};
    if (!UpdateNeeded()) {
        if (!view.AskNoUpdate() || currentDeviceState.load() == kDeviceAbsent || phase == DialogPhase::Closing) return;
    }

    MessageTarget* progress = view.OpenProgress();
    if (!progress) {
        StartError();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(progressLock);
        progressTarget = progress;
        publishedProgress = UpdateProgress{};
    }

    UpdateJob job;
    // CanStart holds a package.
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        std::uint8_t* image = package->Image(slot);
        if (!image) continue;
        job.images[job.imageCount++] =
            UpdateJobImage{image, package->Slots()[slot].size, &UpdateController::ReportProgress, this};
    }
    job.notifyWindow = mainWindow.load();
    job.doneMessage = WM_UPDATE_DONE;

    if (updater.HasThread() || !job.notifyWindow) {
        CloseProgress();
        StartError();
        return;
    }

    // From here on only this device counts: another Corvale attached, plugged in or left in
    // update mode is never waited for or opened.
    std::string identity, path;
    if (ConnectedDevice(identity, path)) deviceFilter.Follow(identity, path);
    updater.commApp = &connection;
    updater.job = job;
    // Held before the thread starts: from its first command on, the device may be half-written.
    sessionHeld = true;
    view.HoldSession(true);
    if (updater.Start("CFirmUpdater", 0)) {
        phase = DialogPhase::Updating;
        SetStatus(text::kUpdating);
        return;
    }
    EndSessionHold();
    updater.Release();
    CloseProgress();
    StartError();
}

void UpdateController::StartError() {
    view.ShowErrorBox(text::kUpdateFailed);
    phase = DialogPhase::Closing;
    view.Quit(kExitError);
}

void UpdateController::ReportProgress(int value, std::uint32_t bytesDone, void* context) {
    auto* self = static_cast<UpdateController*>(context);
    const std::uint32_t total = self->updater.imageTotal.load();
    const std::uint32_t image = self->updater.currentImage.load();
    std::lock_guard<std::mutex> lock(self->progressLock);
    if (!self->progressTarget || total == 0) return;
    const UpdateJob& job = self->updater.job;
    const std::uint32_t size = image < job.imageCount ? job.images[image].imageSize : 0;
    self->publishedProgress = UpdateProgress{OverallPercent(value, image, total), image, bytesDone, size};
    self->progressTarget->Post(WM_UPDATE_PROGRESS, self->publishedProgress.percent, 0);
}

UpdateProgress UpdateController::Progress() {
    std::lock_guard<std::mutex> lock(progressLock);
    return publishedProgress;
}

void UpdateController::CloseProgress() {
    MessageTarget* open = nullptr;
    {
        std::lock_guard<std::mutex> lock(progressLock);
        std::swap(open, progressTarget);
    }
    if (open) view.CloseProgress();
}

void UpdateController::OnUpdateDone(int result) {
    // Only the running update's result counts.
    if (phase != DialogPhase::Updating) return;
    // The switch back follows every image write, good or failed. A refusal, not a lost answer:
    // the device said it stays in update mode. An accepted one: the device restarts, and the
    // result waits for it, failed or not, so that its next step is where the device ends up.
    const bool switchedBack = updater.stage.load() >= UpdateStage::Writing;
    const int switchBack = updater.switchBackResult.load();
    switchBackRefused = switchedBack && switchBack == kBadStatus;
    awaitRestart = switchedBack && (result == kOk || switchBack == kOk);
    seenAway = false;
    updater.Release();
    CloseConnection();
    view.ShowDeviceVersion(true);
    StartWatcher();
    // The device is opened and read again wherever it is now, at a look taken from now on: a
    // connection that was open says nothing of a device that has just gone.
    phase = DialogPhase::Confirming;
    threadResult = result;
    confirmStart = GivenOrCurrentClock(clock).TickCount();
    watcher.ReportAgain();
    watcher.PollNow();
    // Switched back: the device restarts, and the result waits for it.
    if (awaitRestart) SetStatus(text::kRestarting);
}

void UpdateController::OnResume() {
    // The device lost its power with the machine's: whatever the link waits for will not come.
    if (phase == DialogPhase::Updating) CloseConnection();
}

void UpdateController::EndSessionHold() {
    if (!sessionHeld) return;
    sessionHeld = false;
    view.HoldSession(false);
}

void UpdateController::OnCloseCommand() {
    // Ending now would leave the device half-written, in update mode, or its result unknown.
    if (UpdateInProgress()) return;
    phase = DialogPhase::Closing;
    view.Quit(kExitClosed);
}

void UpdateController::OnSystemClose() { OnCloseCommand(); }

void UpdateController::Teardown() {
    // Called again by the destructor: a second run asks nothing of the view, which may be gone.
    UnregisterMainTarget();
    // The window goes: what holds the session with it goes too.
    EndSessionHold();
    phase = DialogPhase::Closing;
    CloseProgress();
    StopWatcher();
    CloseConnection();
    ReleaseDevice();
}

VersionTexts UpdateController::PackageVersions() const {
    VersionTexts versions;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) versions[slot] = PackageSlots()[slot].version;
    return versions;
}

SlotsPresent UpdateController::PackageSlotsPresent() const {
    SlotsPresent present{};
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) present[slot] = PackageSlots()[slot].IsFilled();
    return present;
}

std::vector<std::wstring> UpdateController::PackageCellTexts() const {
    std::vector<std::wstring> cells;
    for (const CheckedSlot& slot : PackageSlots()) {
        if (slot.IsFilled()) cells.push_back(slot.version);
    }
    return cells;
}

std::optional<std::wstring> UpdateController::DeviceCell() const {
    return DeviceCellText(deviceVersions, PackageVersions(), PackageSlotsPresent());
}

}  // namespace corvale
