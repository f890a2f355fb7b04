#include "cli/interrupt_guard.h"

#include <cstdio>
#include <cstdlib>

#include "cli/exit_codes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <thread>
#endif

namespace corvale::cli {

std::atomic<bool> updateInProgress{false};

namespace {

constexpr const char* kRefused =
    "\nThe firmware is being written and cannot be interrupted. Please wait until the update has finished.\n";

// Returns only when the interrupt is refused.
void OnInterrupt() {
    if (updateInProgress.load()) {
        std::fputs(kRefused, stderr);
        return;
    }
    std::fputs("\nCancelled.\n", stderr);
    std::fflush(stdout);
    std::_Exit(kExitDeclined);
}

#ifdef _WIN32
BOOL WINAPI ConsoleHandler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    OnInterrupt();
    return TRUE;
}
#endif

}  // namespace

void InstallInterruptGuard() {
#ifdef _WIN32
    SetConsoleCtrlHandler(ConsoleHandler, TRUE);
#else
    // The signals are taken by one thread with sigwait, where it is safe to print and to read
    // the flag; every other thread inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) == 0) OnInterrupt();
        }
    }).detach();
#endif
}

}  // namespace corvale::cli
