#include "commands/typed_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The typed commands fill and read the parameter block where the commands take and leave
// their fields; a runner stands in for the connection and answers as the command would.
namespace corvale {
namespace {

class ScriptedRunner final : public CommandRunner {
public:
    struct Run {
        Command command;
        std::uint32_t selector;
        std::uint8_t argument;
    };

    CommandParams& params() override { return block; }
    int Execute(Command command) override {
        runs.push_back({command, LoadField<std::uint32_t>(block, 0), block.argument()});
        // Command 11 leaves the reply's text at position 4, as long as the reply is.
        std::memcpy(block.bytes + 4, replyText.data(), replyText.size());
        return result;
    }

    CommandParams block;
    std::string replyText;
    int result = 0;
    std::vector<Run> runs;
};

TEST(ReadVersionText, SendsTheSelectorAndReadsOnlyThisReplysText) {
    ScriptedRunner runner;
    std::memset(runner.block.bytes, 0x7A, sizeof runner.block.bytes);
    runner.replyText = "3.14 build 7";
    EXPECT_EQ(ReadVersionText(runner, 0x21), L"3.14");
    // A shorter text after a longer one: nothing of the earlier reply is read with it.
    runner.replyText = "12";
    EXPECT_EQ(ReadVersionText(runner, 0x20), L"12");
    ASSERT_EQ(runner.runs.size(), 2u);
    EXPECT_EQ(runner.runs[0].command, Command::kReadVersion);
    EXPECT_EQ(runner.runs[0].selector, 0x21u);
    EXPECT_EQ(runner.runs[1].selector, 0x20u);
}

TEST(ReadVersionText, AFailedReadHasNoText) {
    ScriptedRunner runner;
    runner.replyText = "3.14";
    runner.result = -7;
    EXPECT_EQ(ReadVersionText(runner, 0x00), std::nullopt);
}

TEST(RequestModeSwitch, RunsTheSwitchWithTheModeAsItsArgument) {
    ScriptedRunner runner;
    runner.result = -13;
    EXPECT_EQ(RequestModeSwitch(runner, 1), -13);
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].command, Command::kSwitchMode);
    EXPECT_EQ(runner.runs[0].argument, 1);
}

}  // namespace
}  // namespace corvale
