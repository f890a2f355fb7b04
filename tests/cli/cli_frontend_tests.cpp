// The terminal front end driving the shared controller against the virtual Corvale, with a
// scaled clock so the update's waits take milliseconds.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/hid/device_filter.h"
#include "tests/support/test_languages.h"
#include "cli/terminal_frontend.h"
#include "package/embedded_package.h"
#include "texts/language.h"
#include "tests/support/corvale_on_bus.h"
#include "tests/support/scaled_clock.h"
#include "tests/support/wire_messages.h"
#include "virtual/session/virtual_device_session.h"
#include "link/hid/default_hid_backend.h"

namespace corvale::cli {
namespace {

using namespace std::chrono_literals;

class TerminalFrontendTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::span<const std::uint8_t> embedded = EmbeddedPackage();
        package.assign(embedded.begin(), embedded.end());
        ASSERT_FALSE(package.empty());
    }

    // One run of the front end as `update --yes` does it; returns how it ended, if it ran.
    std::optional<UpdateOutcome> UpdateOnce(std::string& output, bool& needed) {
        std::istringstream in;
        std::ostringstream out, err;
        TerminalFrontend frontend(in, out, err, {});
        EXPECT_TRUE(frontend.Start(CheckedPackage::Check(package)));
        EXPECT_TRUE(frontend.WaitForDevice(std::chrono::milliseconds(10000)));
        auto& controller = frontend.Controller();
        needed = AnySlotNeedsUpdate(controller.DeviceVersions(), controller.PackageVersions(),
                                    controller.PackageSlotsPresent());
        std::optional<UpdateOutcome> result;
        if (needed) result = frontend.RunUpdate();
        output = out.str() + err.str();
        return result;
    }

    // A gentle scale: the waits still shrink fiftyfold, yet a loaded machine keeps the
    // protocol's time-outs far longer than any real delay.
    test_support::ScaledClock clock{0, 200};
    test_support::ScopedClock scopedClock{clock};
    std::vector<std::uint8_t> package;
};

TEST_F(TerminalFrontendTest, UpdatesTheDeviceAndThenFindsNothingToDo) {
    test_support::CorvaleOnBus onBus;
    onBus.Add();
    std::string output;
    bool needed = false;
    auto result = UpdateOnce(output, needed);
    ASSERT_TRUE(needed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, 0);
    EXPECT_TRUE(result->confirmed) << result->problem;
    EXPECT_NE(output.find("Current version: 3.12    Updated version: 3.14"), std::string::npos) << output;
    EXPECT_NE(output.find("!!! DON'T DISCONNECT THE Corvale FROM THE USB PORT !!!"), std::string::npos);
    EXPECT_NE(output.find("100%"), std::string::npos);
    EXPECT_NE(output.find("Firmware has been updated."), std::string::npos);
    // The device's return from the mode switch is a wait; the wait before the writes, with the
    // device there in update mode, is its preparation.
    const std::size_t waiting = output.find("waiting for the device");
    const std::size_t preparing = output.find("preparing the device");
    EXPECT_LT(waiting, preparing) << output;
    EXPECT_LT(preparing, output.find("writing UAMC")) << output;
    EXPECT_EQ(output.find("waiting for the device", waiting + 1), std::string::npos) << output;
    EXPECT_EQ(onBus.corvale->InstalledVersion(0x21), "3.14");
    EXPECT_EQ(onBus.corvale->InstalledVersion(0x20), "3.14");
    EXPECT_TRUE(onBus.corvale->Violations().empty());

    // The device comes back in normal mode on the package's firmware: nothing more to do.
    result = UpdateOnce(output, needed);
    EXPECT_FALSE(needed) << output;
    EXPECT_FALSE(result.has_value());
}

// A failed update keeps the user's text and adds the cause: phase, image, code and meaning.
// Each progress line's "written/size bytes" is what the device accepted by then: the end of
// a data block the bus carried for that image, and the image's size is the data it received.
TEST_F(TerminalFrontendTest, TheProgressLineShowsTheBytesTheDeviceAccepted) {
    constexpr std::uint16_t kStartCode = 0x0900;
    constexpr std::uint16_t kDataCode = 0x0901;
    test_support::CorvaleOnBus onBus;
    onBus.Add();
    std::string output;
    bool needed = false;
    auto result = UpdateOnce(output, needed);
    ASSERT_TRUE(result.has_value()) << output;
    ASSERT_EQ(result->result, 0) << output;

    // Per image, in the order written: every offset up to which the device took the data.
    std::vector<std::set<std::uint64_t>> accepted;
    for (const auto& request :
         test_support::WireMessagesOf(onBus.bus.Trace(), virt::WireDirection::Out, test_support::kWireRequestFirst)) {
        const auto code = static_cast<std::uint16_t>(request[1] | request[2] << 8);
        if (code == kStartCode) accepted.push_back({0});
        if (code != kDataCode || accepted.empty()) continue;
        const std::uint64_t offset = request[8] | request[9] << 8 | request[10] << 16 | static_cast<std::uint64_t>(request[11]) << 24;
        accepted.back().insert(offset + request.size() - 14);
    }
    ASSERT_GE(accepted.size(), 2u);

    const std::regex line(R"(writing (\S+), (\d+)/(\d+) bytes)");
    std::map<std::string, std::size_t> imageOfMark;
    int partial = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
        const std::string mark = (*it)[1];
        const std::size_t image = imageOfMark.emplace(mark, imageOfMark.size()).first->second;
        ASSERT_LT(image, accepted.size()) << output;
        const std::uint64_t written = std::stoull((*it)[2]);
        const std::uint64_t size = std::stoull((*it)[3]);
        EXPECT_EQ(size, *accepted[image].rbegin()) << it->str();
        EXPECT_EQ(accepted[image].count(written), 1u) << it->str();
        if (written > 0 && written < size) ++partial;
    }
    EXPECT_EQ(imageOfMark.size(), accepted.size()) << output;
    EXPECT_GT(partial, 0) << output;
}

TEST_F(TerminalFrontendTest, AFailedUpdateSaysWhereAndWhyItFailed) {
    struct Case {
        const char* name;
        virt::FaultRule rule;
        int result;
        std::string cause;
    } cases[] = {
        {"start refused", virt::FaultRule::Status(0x01).InPhase(virt::RequestPhase::Start).Always(), -15,
         "error: the update failed in phase image start, image UAMC: -15: the device refused the start of UAMC"},
        {"second block refused", virt::FaultRule::Status(0x01).InPhase(virt::RequestPhase::Data).From(2), -15,
         "error: the update failed in phase block at offset 4096, image UAMC: -15: the device refused the block at "
         "offset 4096 of UAMC"},
        {"mode switch refused", virt::FaultRule::Status(0x01).OnCode(0x0001).OnArgument(0).Always(), -13,
         "error: the update failed in phase mode switch: -13: the device's reply carried an error status"},
        {"no return", virt::FaultRule::NoReturn().OnCode(0x0001).OnArgument(0), -2,
         "error: the update failed in phase waiting for the device: -2: the device did not come back in update mode "
         "in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::CorvaleOnBus onBus;
        onBus.Add();
        virt::FaultPlan plan;
        plan.Add(c.rule);
        onBus.corvale->SetFaultPlan(plan);
        std::string output;
        bool needed = false;
        auto result = UpdateOnce(output, needed);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->result, c.result);
        EXPECT_FALSE(result->confirmed);
        EXPECT_NE(output.find("Failed to update firmware."), std::string::npos) << output;
        EXPECT_NE(output.find(c.cause), std::string::npos) << output;
        EXPECT_EQ(output.find("Firmware has been updated."), std::string::npos);
        EXPECT_EQ(onBus.corvale->InstalledVersion(0x21), "3.12");
    }
}

// In Japanese and Chinese the terminal's lines follow the user's language, while the outcome
// handed to scripts keeps its English words.
TEST_F(TerminalFrontendTest, AFailedUpdateIsToldInTheUsersLanguage) {
    struct Case {
        LanguageIndex language;
        std::vector<std::string> lines;
    } cases[] = {
        {kLanguageJapanese,
         {"現在のバージョン: 3.12    更新後のバージョン: 3.14\n", "書き込み中...\n", "ファームウェアの書き込みに失敗しました。\n",
          "エラー: 更新は段階「イメージの書き込み開始」、イメージ UAMC で失敗しました: -15: デバイスが UAMC "
          "の書き込み開始を拒否しました\n"}},
        {kLanguageChinese,
         {"当前版本: 3.12    更新后的版本: 3.14\n", "正在更新...\n", "固件更新失败。\n",
          "错误：更新在阶段“镜像写入开始”、镜像 UAMC 失败：-15：设备拒绝了 UAMC 的写入开始\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        test_support::CorvaleOnBus onBus;
        onBus.Add();
        virt::FaultPlan plan;
        plan.Add(virt::FaultRule::Status(0x01).InPhase(virt::RequestPhase::Start).Always());
        onBus.corvale->SetFaultPlan(plan);
        std::string output;
        bool needed = false;
        auto result = UpdateOnce(output, needed);
        SetLanguage(kLanguageEnglish);
        ASSERT_TRUE(result.has_value());
        for (const std::string& line : c.lines) EXPECT_NE(output.find(line), std::string::npos) << output;
        EXPECT_EQ(result->cause.phase, "image start");
        EXPECT_EQ(result->cause.meaning, "the device refused the start of UAMC");
    }
}

// Every image is accepted, but the device that comes back cannot tell its versions (reads 13
// and on, after the six in normal and the six in update mode): the update is not confirmed.
TEST_F(TerminalFrontendTest, AnUpdateTheDeviceDoesNotConfirmIsAFailure) {
    test_support::CorvaleOnBus onBus;
    onBus.Add();
    virt::FaultPlan plan;
    plan.Add(virt::FaultRule::Status(0x01).OnCode(0x0006).From(13));
    onBus.corvale->SetFaultPlan(plan);
    std::string output;
    bool needed = false;
    auto result = UpdateOnce(output, needed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->result, 0);
    EXPECT_FALSE(result->confirmed);
    EXPECT_NE(result->problem.find("the device reports UAMC ---, FWUP ---; the package holds UAMC 3.14, FWUP 3.14"),
              std::string::npos)
        << result->problem;
    EXPECT_NE(output.find("Failed to update firmware."), std::string::npos) << output;
    EXPECT_EQ(output.find("Firmware has been updated."), std::string::npos) << output;
}

// With two devices on the bus, the chosen one is updated: it is followed by its serial number
// through the mode switch, while the other keeps its firmware.
TEST_F(TerminalFrontendTest, TheChosenOfTwoDevicesIsUpdated) {
    virt::VirtualDeviceSession session(2);
    {
        DeviceFilter chosen(&session.Backend());
        chosen.Follow("serial:CV0002", "");
        InstallHidBackend(&chosen);
        std::string output;
        bool needed = false;
        auto result = UpdateOnce(output, needed);
        InstallHidBackend(nullptr);
        ASSERT_TRUE(result.has_value()) << output;
        EXPECT_TRUE(result->confirmed) << output;
    }
    EXPECT_EQ(session.Device(1).InstalledVersion(0x21), "3.14");
    EXPECT_EQ(session.Device(1).InstalledVersion(0x20), "3.14");
    EXPECT_EQ(session.Device(0).InstalledVersion(0x21), "3.12");
    EXPECT_EQ(session.Device(0).InstalledVersion(0x20), "3.12");
}

TEST_F(TerminalFrontendTest, NoDeviceIsReportedAfterTheWait) {
    std::istringstream in;
    std::ostringstream out, err;
    virt::VirtualHidBus emptyBus;
    InstallHidBackend(&emptyBus);
    {
        TerminalFrontend frontend(in, out, err, {});
        ASSERT_TRUE(frontend.Start(CheckedPackage::Check(package)));
        EXPECT_FALSE(frontend.WaitForDevice(std::chrono::milliseconds(300)));
        EXPECT_EQ(frontend.DeviceState(), 0);
    }
    InstallHidBackend(nullptr);
    EXPECT_NE(out.str().find("Connect Corvale to USB port."), std::string::npos) << out.str();
}

}  // namespace
}  // namespace corvale::cli
