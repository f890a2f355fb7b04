#include "workflow/firm_updater.h"

#include <algorithm>

#include "base/result_codes.h"
#include "commands/typed_commands.h"
#include "workflow/device_state.h"

namespace corvale {

namespace {
constexpr std::uint8_t kToUpdateMode = 0;
constexpr std::uint8_t kToNormalMode = 1;
}  // namespace

CFirmUpdater::~CFirmUpdater() { Release(); }

void CFirmUpdater::Release() {
    Stop(kStopTimeoutMs);
    // The job borrows the owner's images and connection: nothing is released under a
    // running sequence.
    WaitForThreadEnd();
    if (commApp) {
        commApp->Close();
        commApp = nullptr;
    }
    job = UpdateJob{};
}

int CFirmUpdater::SwitchMode(std::uint8_t mode) {
    if (!commApp) return kNoLink;
    CommandScope scope(*commApp);
    return RequestModeSwitch(scope, mode);
}

bool CFirmUpdater::WaitForUpdateMode(int maxSleeps) {
    int sleeps = 0;
    while (!(currentDeviceState.load() == kDeviceUpdate && commApp && commApp->isReady.load() != 0)) {
        if (sleeps == maxSleeps) return false;
        clock().Sleep(kPollIntervalMs);
        ++sleeps;
    }
    return true;
}

int CFirmUpdater::WriteImages() {
    if (!commApp) return kNoLink;
    int result = kOk;
    for (currentImage.store(0); currentImage.load() < imageTotal.load(); currentImage.fetch_add(1)) {
        const UpdateJobImage& entry = job.images[currentImage.load()];
        CommandScope scope(*commApp);
        SetImageTransfer(scope.params(), entry.image, entry.imageSize, entry.progress, entry.progressContext);
        result = scope.Execute(Command::kFirmwareImage);
        if (result != kOk) {
            const TransferStop stop = ImageTransferStop(scope.params());
            stopPhase.store(static_cast<std::uint32_t>(stop.phase));
            stopOffset.store(stop.offset);
            break;
        }
    }
    return result;
}

int CFirmUpdater::Sequence() {
    stage.store(UpdateStage::Idle);
    stopPhase.store(0);
    stopOffset.store(0);
    switchBackResult.store(kOk);
    if (currentDeviceState.load() == kDeviceNormal) {
        stage.store(UpdateStage::ModeSwitch);
        int switched = kNoLink;
        for (int attempt = 0; attempt < kModeSwitchAttempts && switched != kOk; ++attempt) {
            switched = SwitchMode(kToUpdateMode);
        }
        if (switched != kOk) return switched;
        stage.store(UpdateStage::WaitForUpdateMode);
        if (!WaitForUpdateMode(kFirstWaitSleeps)) return kNoUpdateMode;
    }

    stage.store(UpdateStage::WaitingProgress);
    imageTotal.store(std::min(job.imageCount, UpdateJob::kMaxImages));
    currentImage.store(0);
    const UpdateJobImage& first = job.images[0];
    for (int value = 1; value <= kProgressSteps; ++value) {
        if (first.progress) first.progress(value, 0, first.progressContext);
        clock().Sleep(kProgressStepMs);
    }

    stage.store(UpdateStage::SecondWait);
    if (!WaitForUpdateMode(kSecondWaitSleeps)) return kNoUpdateMode;
    stage.store(UpdateStage::Writing);
    const int result = WriteImages();
    // The device goes back to normal mode also after a failed image; this result is not used.
    if (result == kOk) stage.store(UpdateStage::SwitchBack);
    switchBackResult.store(SwitchMode(kToNormalMode));
    if (result == kOk) stage.store(UpdateStage::Done);
    return result;
}

std::uint32_t CFirmUpdater::Run() {
    int result = kUnexpectedFailure;
    try {
        result = Sequence();
    } catch (...) {
        // The updater failed, not the device: a device in update mode is asked back to normal
        // mode as after a failed image, and the failure is the result.
        try {
            if (stage.load() >= UpdateStage::WaitingProgress) SwitchMode(kToNormalMode);
        } catch (...) {
            // Nothing more can be tried: the result below says the update failed.
        }
    }
    try {
        if (job.notifyWindow) {
            job.notifyWindow->Post(job.doneMessage, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(result)), 0);
        }
    } catch (...) {
        // A result that cannot be posted leaves nothing to do on this thread.
    }
    return 0;
}

}  // namespace corvale
