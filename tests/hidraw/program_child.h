#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// corvale-fwupdate (CORVALE_FWUPDATE, its path) run as a child process by tests that serve it
// devices as hidraw nodes. Its record of updates goes to `dir`/state, never the machine's.
namespace corvale::test_support {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct Finished {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The folder a run in `dir` keeps its record of updates in.
inline std::filesystem::path StateDir(const std::filesystem::path& dir) { return dir / "state"; }

// One run of the program, its output going to files so that no pipe can stall it.
class Program {
public:
    Program(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args)
        : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
        // An earlier run's output must not be taken for this one's before the child starts.
        std::filesystem::remove(out_);
        std::filesystem::remove(err_);
        const std::string state = StateDir(dir).string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only what is safe between fork and exec in a process with threads.
            ::dup2(::open("/dev/null", O_RDONLY), 0);
            ::dup2(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            ::dup2(::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            ::setenv("LANG", "C.UTF-8", 1);
            ::unsetenv("LC_ALL");
            ::setenv("CORVALE_STATE_DIR", state.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(CORVALE_FWUPDATE)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(CORVALE_FWUPDATE, argv.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0) Kill();
    }

    // True once standard output holds `text`; false when the program ended or the deadline
    // passed first.
    bool WaitForOutput(const std::string& text, std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadFile(out_).find(text) != std::string::npos) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return ReadFile(out_).find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    Finished Wait() {
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return {exit_, ReadFile(out_), ReadFile(err_)};
    }

    // As a crash would end it: nothing of it runs on.
    void Kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    int exit_ = -1;
};

inline Finished RunProgram(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args) {
    return Program(dir, name, args).Wait();
}

// The last JSON object on standard output: the result of `update --json`.
inline nlohmann::json LastJson(const std::string& out) {
    std::istringstream lines(out);
    nlohmann::json last;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.front() == '{') last = nlohmann::json::parse(line, nullptr, false);
    }
    return last;
}


}  // namespace corvale::test_support
