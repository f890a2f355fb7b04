#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Child processes of the Wine harness: started in a process group of their own, waited for
// with a deadline, and killed as a group when the deadline passes.
namespace corvale::wine {

struct SpawnOptions {
    bool quiet = false;     // stdin, stdout and stderr to /dev/null (wine's services otherwise
                            // inherit the caller's pipes and hold them open)
    int extraFd = -1;       // passed on as fd 3 when not -1
    int logFd = -1;         // with `quiet`: stdout and stderr go here instead, when not -1
};

// Nothing when the program cannot be started.
std::optional<pid_t> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The exit code (128 + signal for a signalled end), or nothing at the deadline (still running).
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds deadline);

// Kills the process group and reaps the process.
void KillGroup(pid_t pid);

// Runs a program to its end within the deadline; nothing when it could not be started or was
// killed at the deadline.
std::optional<int> Run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                       const SpawnOptions& options = {});

}  // namespace corvale::wine
