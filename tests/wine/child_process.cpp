/*
 * Starts a program with fork and exec, waits for it through a pidfd, and turns its wait status
 * into one number. Spawn hands out a pid that stays the caller's to reap. WaitFor reaps it when
 * the program ends, but leaves it unreaped at the deadline, so the pid is still valid for another
 * WaitFor or for KillGroup. Run joins the three into one blocking call.
 */
#include "tests/wine/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace corvale::wine {

// A name that execvp cannot run still yields a pid here; the child then ends with 127.
std::optional<pid_t> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return std::nullopt;
    // Built before the fork, so the child allocates no memory. The pointers refer to argv's own
    // strings.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Parent and child both call setpgid, so the group exists whichever of them runs first.
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // Nothing of a run outlives a harness that was killed (a CTest time-out, say).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        if (options.quiet) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            for (int fd = 1; fd <= 2; ++fd) ::dup2(options.logFd >= 0 ? options.logFd : null, fd);
        } else {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
        }
        if (options.extraFd >= 0) ::dup2(options.extraFd, 3);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds deadline) {
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        pollfd p{pidFd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&p, 1, static_cast<int>(deadline.count()))) < 0 && errno == EINTR) {
        }
        ::close(pidFd);
        if (ready == 0) return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // A program that returns 3 gives 3; one ended by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void KillGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::optional<int> Run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                       const SpawnOptions& options) {
    auto pid = Spawn(argv, options);
    if (!pid) return std::nullopt;
    auto code = WaitFor(*pid, deadline);
    if (!code) KillGroup(*pid);
    return code;
}

}  // namespace corvale::wine
