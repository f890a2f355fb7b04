// The state file as runs of the program keep it: several at once, and one kept waiting.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/file_lock.h"
#include "cli/state_file.h"
#include "cli/update_record.h"

namespace corvale::cli {
namespace {

namespace fs = std::filesystem;

// Virtual time: a sleep passes at once, and the time slept is counted.
class StepClock final : public Clock {
public:
    std::uint32_t TickCount() override { return now; }
    void Sleep(std::uint32_t ms) override { now += ms; }
    std::chrono::nanoseconds WaitDuration(std::uint32_t) override { return {}; }
    std::uint32_t now = 0;
};

// The "run" a saved result carries; -1 for none.
int RunOf(const nlohmann::json& result) { return result.is_object() ? result.value("run", -1) : -1; }

class UpdateRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = fs::temp_directory_path() / ("corvale-record-" + std::to_string(::getpid()));
        fs::remove_all(state);
        ::setenv("CORVALE_STATE_DIR", state.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("CORVALE_STATE_DIR");
        fs::remove_all(state);
    }

    nlohmann::json Record() const {
        std::ifstream in(state / kStateFileName);
        return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    }

    fs::path state;
};

// Each run, right after its save, finds its own result in the file: another's replacing it
// meanwhile would have started from a file read before this save and dropped it.
TEST_F(UpdateRecordTest, RunsSavingAtOnceKeepEveryDevicesLastResult) {
    constexpr int kSaves = 150;
    const std::string keys[] = {"serial:CV0001", "serial:CV0002"};
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] > 0) continue;
        // The child leaves by _exit alone: the test's own run goes on in the parent only.
        int lost = 0;
        try {
            SteadyClock clock;
            for (int i = 0; i < kSaves; ++i) {
                SaveResult({{"result", "updated"}, {"run", i}}, keys[c], clock);
                if (RunOf(LoadLastResult(keys[c])) != i) ++lost;
            }
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(lost == 0 ? 0 : 1);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a run's result was replaced by another run";
    }
    const nlohmann::json record = Record();
    for (const std::string& key : keys) {
        EXPECT_EQ(RunOf(LastResultOf(record, key)), kSaves - 1) << key << ": " << record.dump();
    }
}

// A run that never lets go keeps the next one waiting a few seconds, not for ever; the file
// it may be about to replace is left to it.
TEST_F(UpdateRecordTest, SaveGivesUpOnALockHeldAllTheWhile) {
    fs::create_directories(state);
    SteadyClock real;
    const FileLock other(state / kStateLockName, real, 0);
    ASSERT_TRUE(other.Held()) << other.Error();

    StepClock clock;
    std::ostringstream err;
    std::streambuf* const kept = std::cerr.rdbuf(err.rdbuf());
    SaveResult({{"result", "updated"}}, "serial:CV0001", clock);
    std::cerr.rdbuf(kept);

    EXPECT_GE(clock.now, 5000u);
    EXPECT_LT(clock.now, 6000u);
    EXPECT_NE(err.str().find("another run of this program kept it busy for 5 s"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(state / kStateFileName));
}

}  // namespace
}  // namespace corvale::cli
