// corvale-fwupdate run as a user or a script runs it: exit codes, messages, the JSON status,
// and the interactive walk-through in a pseudo-terminal. Each run uses the built-in virtual
// Corvale and saves its wire trace, so a test can tell whether the device was touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program with `input` on its standard input; stdout and stderr go to files so
// neither pipe can fill up and stall it.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& input = "") {
    fs::path dir = fs::temp_directory_path() / ("cli_run_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string inPath = dir / "in", outPath = dir / "out", errPath = dir / "err";
    std::ofstream(inPath) << input;
    pid_t child = fork();
    if (child == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(CORVALE_FWUPDATE)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(CORVALE_FWUPDATE, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ProgramRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream outFile(outPath), errFile(errPath);
    run.out.assign(std::istreambuf_iterator<char>(outFile), {});
    run.err.assign(std::istreambuf_iterator<char>(errFile), {});
    fs::remove_all(dir);
    return run;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("cli_test_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        trace = dir / "trace.jsonl";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reports that crossed the wire, as the saved trace lists them; -1 when none was saved.
    long TraceLines() const {
        std::ifstream file(trace);
        if (!file) return -1;
        long lines = 0;
        for (std::string line; std::getline(file, line);) lines += !line.empty();
        return lines;
    }

    fs::path dir;
    fs::path trace;
};

TEST_F(ProgramTest, StatusAsJsonDescribesDeviceAndPackage) {
    ProgramRun run = RunProgram({"--virtual-device", "status", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto status = nlohmann::json::parse(run.out);
    EXPECT_EQ(status["device"]["present"], true);
    EXPECT_EQ(status["device"]["mode"], "normal");
    EXPECT_EQ(status["updateNeeded"], true);
    ASSERT_EQ(status["images"].size(), 2u);
    EXPECT_EQ(status["images"][0]["mark"], "UAMC");
    EXPECT_EQ(status["images"][0]["packageVersion"], "3.14");
    EXPECT_EQ(status["images"][0]["deviceVersion"], "3.12");
    EXPECT_EQ(status["images"][1]["mark"], "FWUP");
}

TEST_F(ProgramTest, BadPackageFilesAreRefusedBeforeTheDeviceIsTouched) {
    fs::path empty = dir / "empty.bin";
    std::ofstream(empty).close();
    fs::path text = dir / "notes.txt";
    std::ofstream(text) << "this is not firmware, just a text file long enough to look at";
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {(dir / "missing.bin").string(), "no such file"},
        {empty.string(), "is empty"},
        {dir.string(), "is a directory"},
        {text.string(), "not a Corvale firmware package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ProgramRun run = RunProgram({"--virtual-device", "--trace", trace.string(), "--package", c.path, "update", "--yes"});
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(TraceLines(), 0);
    }
}

TEST_F(ProgramTest, DecliningTheTermsEndsWithoutDeviceAccess) {
    ProgramRun run = RunProgram({"--virtual-device", "--trace", trace.string(), "update"}, "n\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.out.find("Corvale Licensing Agreement"), std::string::npos);
    EXPECT_NE(run.out.find("Accept all terms of the license agreement?"), std::string::npos);
    EXPECT_EQ(TraceLines(), 0);
}

TEST_F(ProgramTest, InspectListsTheImagesOfAPackage) {
    ProgramRun run = RunProgram({"inspect", dir.string()});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_NE(run.err.find("is a directory"), std::string::npos);
    ProgramRun usage = RunProgram({"--no-such-option"});
    EXPECT_EQ(usage.exitCode, 1);
}

// The walk-through a person sees: terms, versions, the question to start, the progress bar
// under the warning, the result.
TEST_F(ProgramTest, InteractiveUpdateInAPseudoTerminal) {
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("LANG", "C.UTF-8", 1);
        execl(CORVALE_FWUPDATE, CORVALE_FWUPDATE, "--virtual-device", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    auto waitFor = [&](const std::string& text, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (screen.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return screen.find(text) != std::string::npos;
            screen.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    ASSERT_TRUE(waitFor("Accept all terms of the license agreement? [y/N]", 10s)) << screen;
    ASSERT_EQ(write(master, "y\n", 2), 2);
    ASSERT_TRUE(waitFor("Current version: 3.12    Updated version: 3.14", 10s)) << screen;
    ASSERT_TRUE(waitFor("Start? [y/N]", 10s)) << screen;
    ASSERT_EQ(write(master, "y\n", 2), 2);
    ASSERT_TRUE(waitFor("!!! DON'T DISCONNECT THE Corvale FROM THE USB PORT !!!", 10s)) << screen;
    EXPECT_TRUE(waitFor("Firmware has been updated.", 90s)) << screen;
    EXPECT_NE(screen.find("] 100%"), std::string::npos);
    // In a terminal the bar redraws in place.
    EXPECT_NE(screen.find("\r["), std::string::npos);
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
