#pragma once

#include <atomic>
#include <cstdint>

#include "connection/device_comm_app.h"
#include "workflow/thread.h"
#include "workflow/update_job.h"

// The worker thread that performs one firmware update from start to result: switches a
// device in normal mode to update mode (command 1, value 0, up to four tries), waits for the
// watcher to see it in update mode and the owner to reopen the connection, shows 20 steps of
// waiting progress, writes each image with command 138, switches the device back (command 1,
// value 1) and posts `job.doneMessage` with the result to `job.notifyWindow`.
//
// The sequence is not interruptible: each wait ends by success or its own time-out.
namespace corvale {

// How far the sequence has come; a front end reads it to say where an update failed.
enum class UpdateStage : int {
    Idle = 0,
    ModeSwitch = 1,         // command 1 with value 0
    WaitForUpdateMode = 2,  // the first wait, after the mode switch
    WaitingProgress = 3,    // the 20 steps
    SecondWait = 4,
    Writing = 5,            // command 138, image `currentImage`
    SwitchBack = 6,         // command 1 with value 1
    Done = 7,
};

class CFirmUpdater : public Thread {
public:
    static constexpr int kModeSwitchAttempts = 4;
    static constexpr std::uint32_t kPollIntervalMs = 200;
    static constexpr int kFirstWaitSleeps = 601;
    static constexpr int kProgressSteps = 20;
    static constexpr std::uint32_t kProgressStepMs = 500;
    static constexpr int kSecondWaitSleeps = 26;

    // Its waits use `clock`; null: the process-wide clock at each wait.
    explicit CFirmUpdater(Clock* clock = nullptr) : Thread(clock) {}
    // Release().
    ~CFirmUpdater() override;

    std::uint32_t Run() override;

    // The owner's clean-up after the result (and before it destroys what the job borrows):
    // Stop(20000), then waits for a thread that outlived it, closes the connection through
    // `commApp` and clears `commApp` and `job`.
    void Release();

    // Set by the owner before Start.
    CDeviceCommApp* commApp = nullptr;
    UpdateJob job;
    // Read by the progress callback on the update thread.
    std::atomic<std::uint32_t> currentImage{0};
    std::atomic<std::uint32_t> imageTotal{0};
    // Read by the owner at any time; after a failed image, where its transfer stopped
    // (TransferPhase and block offset, as command 138 leaves them).
    std::atomic<UpdateStage> stage{UpdateStage::Idle};
    std::atomic<std::uint32_t> stopPhase{0};
    std::atomic<std::uint32_t> stopOffset{0};
    // The answer to the last switch back to normal mode: the sequence goes on whatever it is,
    // the confirmation reads it.
    std::atomic<int> switchBackResult{0};

private:
    // Steps 1 to 6; the result to post.
    int Sequence();
    int SwitchMode(std::uint8_t mode);
    // Polls currentDeviceState == 2 and `isReady` every 200 ms; false after `maxSleeps` sleeps.
    bool WaitForUpdateMode(int maxSleeps);
    int WriteImages();
};

}  // namespace corvale
