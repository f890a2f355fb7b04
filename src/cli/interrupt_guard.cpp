#include "cli/interrupt_guard.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "cli/exit_codes.h"
#include "cli/utf8.h"
#include "texts/text_ids.h"
#include "texts/texts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

namespace corvale::cli {

namespace {

// Said on the signal thread, in the user's language.
void Say(int text) {
    std::string line("\n");
    line.append(ToUtf8(LoadText(text))).append("\n");
    std::fputs(line.c_str(), stderr);
}

// Taken by whoever decides on an interrupt and by the update's start, so that a cancel never
// ends the program once the update thread may have touched the device.
std::mutex guardLock;
std::condition_variable guardChanged;
bool protectedUpdate = false;
std::function<void()> cancelAction;

// Ends the program unless an update runs; true when the interrupt was refused.
bool RefuseOrCancel(bool quiet) {
    std::lock_guard<std::mutex> lock(guardLock);
    if (protectedUpdate) return true;
    if (!quiet) Say(text::kCancelled);
    if (cancelAction) cancelAction();
    std::fflush(stdout);
    std::_Exit(kExitDeclined);
}

#ifdef _WIN32
BOOL WINAPI ConsoleHandler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (RefuseOrCancel(false)) Say(text::kCannotInterrupt);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        // Windows ends the process when this handler returns, or when its own grace period
        // (a few seconds for a closed console) runs out: the update's end is waited for as
        // long as Windows allows.
        std::unique_lock<std::mutex> lock(guardLock);
        guardChanged.wait(lock, [] { return !protectedUpdate; });
        return FALSE;
    }
    default:
        return FALSE;
    }
}
#else
// Nobody is left to read: the rest of the run writes to /dev/null.
void SilenceOutput() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

void OnSignal(int signal) {
    switch (signal) {
    case SIGHUP:
        if (RefuseOrCancel(true)) SilenceOutput();
        return;
    case SIGTSTP:
        if (InProtectedUpdate()) {
            Say(text::kCannotInterrupt);
        } else {
            ::kill(::getpid(), SIGSTOP);  // what Ctrl-Z does by default
        }
        return;
    default:  // SIGINT, SIGTERM, SIGQUIT
        if (RefuseOrCancel(false)) Say(text::kCannotInterrupt);
        return;
    }
}
#endif

}  // namespace

void InstallInterruptGuard() {
#ifdef _WIN32
    SetConsoleCtrlHandler(ConsoleHandler, TRUE);
#else
    // A closed output pipe is an error to the writer, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The signals are taken by one thread with sigwait, where it is safe to print, lock and
    // read the state; every other thread inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) continue;
            try {
                OnSignal(received);
            } catch (...) {
                // A word to the user that could not be written; the next signal is taken as ever.
            }
        }
    }).detach();
#endif
}

void AtCancel(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(guardLock);
    cancelAction = std::move(action);
}

void EnterProtectedUpdate() {
    std::lock_guard<std::mutex> lock(guardLock);
    protectedUpdate = true;
}

void LeaveProtectedUpdate() {
    {
        std::lock_guard<std::mutex> lock(guardLock);
        protectedUpdate = false;
    }
    guardChanged.notify_all();
}

bool InProtectedUpdate() {
    std::lock_guard<std::mutex> lock(guardLock);
    return protectedUpdate;
}

}  // namespace corvale::cli
