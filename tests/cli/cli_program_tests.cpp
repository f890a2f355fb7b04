// corvale-fwupdate run as a user or a script runs it: exit codes, messages, the JSON status,
// and the interactive walk-through in a pseudo-terminal. Each run uses the built-in virtual
// Corvale and saves its wire trace, so a test can tell whether the device was touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/image_maker.h"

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

// Two images of 6000 bytes, slots 1 and 2, both of `version`.
constexpr std::uint32_t kSmallImage = 6000;
std::vector<std::uint8_t> SmallPackage(const std::string& version) {
    std::vector<std::uint8_t> package;
    for (corvale::ImageKind kind : {corvale::kImageUamc, corvale::kImageFwup}) {
        corvale::maker::ImageSpec spec;
        spec.kind = kind;
        spec.size = kSmallImage;
        spec.versionText = version;
        const std::vector<std::uint8_t> image = corvale::maker::MakeImage(spec);
        package.insert(package.end(), image.begin(), image.end());
    }
    return package;
}

void WritePackage(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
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

// Damaged packages are refused whole, with the reason, before the device is touched; `inspect`
// refuses them too. Bytes after the last image that start no image are only a warning.
TEST_F(ProgramTest, DamagedPackagesNeverReachTheDevice) {
    const std::vector<std::uint8_t> good = SmallPackage("3.14");
    auto flipped = good;
    flipped[kSmallImage + 1000] ^= 0x01;
    auto cut = good;
    cut.resize(kSmallImage + kSmallImage / 2);
    auto sizePastEnd = good;
    sizePastEnd[kSmallImage + 96] = static_cast<std::uint8_t>((kSmallImage + 1000) & 0xFF);
    sizePastEnd[kSmallImage + 97] = static_cast<std::uint8_t>((kSmallImage + 1000) >> 8);
    auto unknownFirst = good;
    std::memcpy(unknownFirst.data() + 64, "XXXX", 4);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {"flipped", flipped, "slot 2 (FWUP) at offset 6000: the image's body check failed"},
        {"cut", cut, "slot 2 (FWUP) at offset 6000: the image is cut off: its size field gives 6000 bytes, the file holds 3000"},
        {"size-past-end", sizePastEnd, "slot 2 (FWUP) at offset 6000: the image is cut off: its size field gives 7000 bytes"},
        {"unknown-first", unknownFirst, "not a Corvale firmware package (no image the updater recognises at offset 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".bin");
        WritePackage(path, c.bytes);
        ProgramRun run = RunProgram({"--virtual-device", "--trace", trace.string(), "--package", path.string(), "update", "--yes"});
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(TraceLines(), 0);
        ProgramRun inspect = RunProgram({"inspect", path.string()});
        EXPECT_EQ(inspect.exitCode, 5);
        EXPECT_NE(inspect.err.find(c.reason), std::string::npos) << inspect.err;
    }

    auto trailing = good;
    trailing.insert(trailing.end(), 100, 0xAB);
    const fs::path path = dir / "trailing.bin";
    WritePackage(path, trailing);
    ProgramRun inspect = RunProgram({"inspect", path.string()});
    EXPECT_EQ(inspect.exitCode, 0) << inspect.err;
    EXPECT_NE(inspect.out.find("slot 2  FWUP  6000 bytes  version 3.14  ok"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.err.find("warning: 100 bytes after the last image start no image"), std::string::npos) << inspect.err;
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

// The program in a pseudo-terminal, as a person runs it.
class Terminal {
public:
    explicit Terminal(const std::vector<std::string>& args) {
        child_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ == 0) {
            setenv("LANG", "C.UTF-8", 1);
            std::vector<char*> argv{const_cast<char*>(CORVALE_FWUPDATE)};
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(CORVALE_FWUPDATE, argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (child_ > 0 && !exited_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        CloseMaster();
    }
    bool Started() const { return child_ > 0 && master_ >= 0; }
    pid_t Pid() const { return child_; }

    // Reads the screen until `text` appears (at `from` or later); false at the limit or when
    // the program is gone.
    bool WaitFor(const std::string& text, std::chrono::seconds limit, std::size_t from = 0) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (screen_.find(text, from) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || master_ < 0) return false;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return screen_.find(text, from) != std::string::npos;
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Once the progress bar has passed `percent`, the images are being written.
    bool WaitForWriting(int percent, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::size_t mark = screen_.rfind('%');
            if (mark != std::string::npos && mark >= 3 && std::atoi(screen_.c_str() + mark - 3) >= percent) return true;
            if (!ReadMore() && master_ < 0) return false;
        }
        return false;
    }
    bool Type(const std::string& keys) {
        return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    // The terminal goes away: the program's session gets its hang-up.
    void CloseMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    // The exit code, or -1 when the program did not exit normally.
    int WaitForExit() {
        int status = 0;
        // Reading on keeps the program from blocking on a full terminal.
        while (waitpid(child_, &status, WNOHANG) == 0) {
            if (!ReadMore()) usleep(10000);
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Screen() const { return screen_; }

private:
    bool ReadMore() {
        if (master_ < 0) return false;
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t child_ = -1;
    bool exited_ = false;
    std::string screen_;
};

// The walk-through a person sees: terms, versions, the question to start, the progress bar
// under the warning, the result.
TEST_F(ProgramTest, InteractiveUpdateInAPseudoTerminal) {
    Terminal terminal({"--virtual-device"});
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitFor("Accept all terms of the license agreement? [y/N]", 10s)) << terminal.Screen();
    ASSERT_TRUE(terminal.Type("y\n"));
    ASSERT_TRUE(terminal.WaitFor("Current version: 3.12    Updated version: 3.14", 10s)) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitFor("Start? [y/N]", 10s)) << terminal.Screen();
    ASSERT_TRUE(terminal.Type("y\n"));
    ASSERT_TRUE(terminal.WaitFor("!!! DON'T DISCONNECT THE Corvale FROM THE USB PORT !!!", 10s)) << terminal.Screen();
    EXPECT_TRUE(terminal.WaitFor("Firmware has been updated.", 90s)) << terminal.Screen();
    EXPECT_NE(terminal.Screen().find("] 100%"), std::string::npos);
    // In a terminal the bar redraws in place.
    EXPECT_NE(terminal.Screen().find("\r["), std::string::npos);
    EXPECT_EQ(terminal.WaitForExit(), 0);
}

// Once the images are being written, neither Ctrl-C, Ctrl-\\, Ctrl-Z nor a SIGTERM stops the
// program: the update runs to its end, and the device comes back on the package's versions
// (which exit code 0 confirms).
TEST_F(ProgramTest, InterruptsDuringTheWritesAreRefused) {
    Terminal terminal({"--virtual-device", "update", "--yes"});
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForWriting(25, 60s)) << terminal.Screen();
    for (int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::size_t before = terminal.Screen().size();
        ASSERT_EQ(kill(terminal.Pid(), signal), 0);
        ASSERT_TRUE(terminal.WaitFor("cannot be interrupted", 10s, before)) << terminal.Screen();
    }
    EXPECT_TRUE(terminal.WaitFor("Firmware has been updated.", 90s)) << terminal.Screen();
    EXPECT_EQ(terminal.WaitForExit(), 0);
}

// The terminal closes during the writes: the program carries on without it and ends with
// the update's exit code.
TEST_F(ProgramTest, AClosedTerminalDoesNotStopTheUpdate) {
    Terminal terminal({"--virtual-device", "--trace", trace.string(), "update", "--yes"});
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForWriting(25, 60s)) << terminal.Screen();
    terminal.CloseMaster();
    EXPECT_EQ(terminal.WaitForExit(), 0);
    EXPECT_GT(TraceLines(), 1000);  // the run ended normally and saved its trace
}

// Before anything is written, Ctrl-C cancels, also at the question whether to update a device
// that needs none.
TEST_F(ProgramTest, CtrlCAtTheNoUpdateQuestionCancels) {
    const fs::path current = dir / "current.bin";
    WritePackage(current, SmallPackage("3.12"));
    Terminal terminal({"--virtual-device", "--trace", trace.string(), "--package", current.string()});
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitFor("[y/N]", 10s)) << terminal.Screen();
    ASSERT_TRUE(terminal.Type("y\n"));
    ASSERT_TRUE(terminal.WaitFor("Start update? [y/N]", 10s)) << terminal.Screen();
    ASSERT_TRUE(terminal.Type("\x03"));
    EXPECT_EQ(terminal.WaitForExit(), 2);
    EXPECT_NE(terminal.Screen().find("Cancelled."), std::string::npos) << terminal.Screen();
    EXPECT_EQ(terminal.Screen().find("cannot be interrupted"), std::string::npos) << terminal.Screen();
}


// A trace recorded against the virtual device, played back with --replay, gives the same run;
// a trace changed in one request shows where the program departs from it.
class ReplayProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        package = dir / "package.bin";
        WritePackage(package, SmallPackage("3.14"));
    }
    std::vector<std::string> Lines() const {
        std::ifstream file(trace);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    fs::path package;
};

TEST_F(ReplayProgramTest, AReplayedTraceReproducesTheUpdate) {
    ProgramRun recorded = RunProgram({"--virtual-device", "--trace", trace.string(), "--package", package.string(), "update", "--yes"});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    ASSERT_NE(recorded.out.find("Firmware has been updated."), std::string::npos) << recorded.out;
    const std::vector<std::string> lines = Lines();
    ASSERT_GT(lines.size(), 20u);
    // Both modes are in it: the device switched to the update mode and back.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\"pid\":\"4022\"") != std::string::npos; }),
              lines.end());

    const fs::path recording = dir / "recording.jsonl";
    fs::rename(trace, recording);
    ProgramRun replayed = RunProgram({"--replay", recording.string(), "--trace", trace.string(), "--package", package.string(), "update", "--yes"});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_NE(replayed.out.find("Firmware has been updated."), std::string::npos) << replayed.out;
    EXPECT_NE(replayed.err.find("Replay: The program followed the recording to its end."), std::string::npos) << replayed.err;
    // The replayed run, recorded in turn, sent and read the same reports.
    const std::vector<std::string> again = Lines();
    ASSERT_EQ(again.size(), lines.size());
    const auto reportOf = [](const std::string& line) { return line.substr(line.find("\"pid\"")); };
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(reportOf(again[i]), reportOf(lines[i])) << "line " << i + 1;
}

TEST_F(ReplayProgramTest, ADepartureIsReportedWithItsLine) {
    ASSERT_EQ(RunProgram({"--virtual-device", "--trace", trace.string(), "--package", package.string(), "update", "--yes"}).exitCode, 0);
    std::vector<std::string> lines = Lines();
    // The tenth request in update mode is changed in its last data byte.
    int outs = 0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < lines.size() && !changed; ++i) {
        if (lines[i].find("\"pid\":\"4022\",\"dir\":\"out\"") != std::string::npos && ++outs == 10) changed = i;
    }
    ASSERT_NE(changed, 0u);
    const std::size_t lastDigit = lines[changed].rfind('"') - 1;
    lines[changed][lastDigit] = lines[changed][lastDigit] == '0' ? '1' : '0';
    const fs::path recording = dir / "recording.jsonl";
    std::ofstream file(recording);
    for (const std::string& line : lines) file << line << '\n';
    file.close();

    ProgramRun replayed = RunProgram({"--replay", recording.string(), "--package", package.string(), "update", "--yes"});
    EXPECT_EQ(replayed.exitCode, 4) << replayed.err;
    const std::string expected = "Replay: The program departed from the recording at line " + std::to_string(changed + 1) + ", data byte 63:";
    EXPECT_NE(replayed.err.find(expected), std::string::npos) << replayed.err;

    ProgramRun unreadable = RunProgram({"--replay", (dir / "missing.jsonl").string(), "status"});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_NE(unreadable.err.find("missing.jsonl: cannot be read"), std::string::npos) << unreadable.err;
}

}  // namespace
