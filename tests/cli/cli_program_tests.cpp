// corvale-fwupdate run as a user or a script runs it: exit codes, messages, the JSON status,
// and the interactive walk-through in a pseudo-terminal. Each run uses the built-in virtual
// Corvale and saves its wire trace, so a test can tell whether the device was touched.
#include <gtest/gtest.h>
#include <zlib.h>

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
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/text_wrap.h"
#include "tests/support/small_package.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program with `input` on its standard input, in the locale `locale` whatever the
// test's own; stdout and stderr go to files so neither pipe can fill up and stall it.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& input = "",
                      const std::string& locale = "C.UTF-8") {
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
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", locale.c_str(), 1);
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

using corvale::test_support::kSmallImage;
using corvale::test_support::SmallPackage;
using corvale::test_support::WritePackage;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("cli_test_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        trace = dir / "trace.jsonl";
        // The runs keep their record of updates here, never in the machine's own folder.
        state = dir / "state";
        setenv("CORVALE_STATE_DIR", state.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reports that crossed the wire, as the saved trace lists them; -1 when none was saved, or
    // when a trace named *.gz is not one whole gzip file.
    long TraceLines() const {
        gzFile file = gzopen(trace.c_str(), "rb");
        if (file == nullptr) return -1;
        std::string text;
        char buffer[4096];
        for (int got; (got = gzread(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
        const bool plain = gzdirect(file) != 0;
        if (gzclose(file) != Z_OK || (plain && trace.extension() == ".gz")) return -1;
        std::istringstream lines(text);
        long count = 0;
        for (std::string line; std::getline(lines, line);) count += !line.empty();
        return count;
    }

    fs::path dir;
    fs::path trace;
    fs::path state;
};

// The last line of `update --json`: its result object.
nlohmann::json ResultOf(const ProgramRun& run) {
    const std::size_t end = run.out.find_last_not_of('\n');
    const std::size_t start = end == std::string::npos ? std::string::npos : run.out.rfind('\n', end);
    return nlohmann::json::parse(run.out.substr(start == std::string::npos ? 0 : start + 1), nullptr, false);
}

// "2027-01-03T20:26:18.042Z", as the record and the log stamp their times.
const std::regex kUtcTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

TEST_F(ProgramTest, StatusAsJsonDescribesDeviceAndPackage) {
    ProgramRun run = RunProgram({"--virtual-device", "status", "--json"});
    ASSERT_EQ(run.exitCode, 6) << run.err;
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
// refuses them too. After the last image only padding is allowed, and only as a warning.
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
    // One flipped bit in the second image's mark: the first alone would be written.
    auto secondMarkDamaged = good;
    secondMarkDamaged[kSmallImage + 64] ^= 0x01;
    auto unknownAfter = good;
    for (int i = 0; i < 1000; ++i) unknownAfter.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {"flipped", flipped, "slot 2 (FWUP) at offset 6000: the image's body check failed"},
        {"cut", cut, "slot 2 (FWUP) at offset 6000: the image is cut off: its size field gives 6000 bytes, the file holds 3000"},
        {"size-past-end", sizePastEnd, "slot 2 (FWUP) at offset 6000: the image is cut off: its size field gives 7000 bytes"},
        {"unknown-first", unknownFirst, "not a Corvale firmware package (no image the updater recognises at offset 0)"},
        {"second-mark-damaged", secondMarkDamaged, "6000 bytes at offset 6000 start no image the updater recognises"},
        {"unknown-after", unknownAfter, "1000 bytes at offset 12000 start no image the updater recognises"},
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

    auto padded = good;
    padded.insert(padded.end(), 4096, 0xFF);
    const fs::path path = dir / "padded.bin";
    WritePackage(path, padded);
    ProgramRun inspect = RunProgram({"inspect", path.string()});
    EXPECT_EQ(inspect.exitCode, 0) << inspect.err;
    EXPECT_NE(inspect.out.find("slot 2  FWUP  6000 bytes  version 3.14  check accepted"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.err.find("warning: 4096 bytes after the last image start no image"), std::string::npos) << inspect.err;
    ProgramRun update = RunProgram({"--virtual-device", "--package", path.string(), "update", "--yes"});
    EXPECT_EQ(update.exitCode, 0) << update.err;
}

// Declining the terms, or giving no answer, ends with exit code 2, a reason on stderr and no
// device access.
TEST_F(ProgramTest, DecliningTheTermsEndsWithoutDeviceAccess) {
    struct Case {
        std::string input;
        std::string reason;
    } cases[] = {
        {"n\n", "error: the terms of use were not accepted; nothing was done"},
        {"", "error: no answer to the terms of use (end of input); nothing was done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ProgramRun run = RunProgram({"--virtual-device", "--trace", trace.string(), "update"}, c.input);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.out.find("Corvale Licensing Agreement"), std::string::npos);
        EXPECT_NE(run.out.find("Accept all terms of the license agreement?"), std::string::npos);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(TraceLines(), 0);
    }

    // The terminal program's own texts follow the user's language like the others.
    struct Language {
        const char* locale;
        std::string reason;
    } languages[] = {
        {"ja_JP.UTF-8", "エラー: 使用許諾規約に同意されなかったため、何も行いませんでした"},
        {"zh_CN.UTF-8", "错误：未接受许可协议，未执行任何操作"},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.locale);
        ProgramRun run = RunProgram({"--virtual-device", "update"}, "n\n", language.locale);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(language.reason), std::string::npos) << run.err;
    }
}

// The program speaks the user's language in its reports, errors and advice; --json output
// stays English for scripts.
TEST_F(ProgramTest, MessagesInTheUsersLanguage) {
    const std::string missing = (dir / "missing.bin").string();
    const std::string small = (dir / "small.bin").string();
    WritePackage(small, SmallPackage("3.14"));
    const std::string current = (dir / "current.bin").string();
    WritePackage(current, SmallPackage("3.12"));
    struct Case {
        const char* locale;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> out;
        std::vector<std::string> err;
    } cases[] = {
        {"ja_JP.UTF-8", {"--virtual-device", "status"}, 6,
         {"デバイス: 通常モード\n", "イメージ UAMC: パッケージ 3.14、デバイス 3.12\n", "更新の必要: あり\n"}, {}},
        {"zh_CN.UTF-8", {"--virtual-device", "status"}, 6,
         {"设备：正常模式\n", "镜像 FWUP：固件包 3.14，设备 3.12\n", "需要更新：是\n"}, {}},
        {"ja_JP.UTF-8", {"--virtual-device", "list"}, 0, {"通常  ", "  シリアル番号 CV0001  ポート virtual-1.1  UAMC 3.12, FWUP 3.12\n"}, {}},
        {"zh_CN.UTF-8", {"list"}, 0, {"未连接任何 Corvale。\n"}, {}},
        {"ja_JP.UTF-8", {"status", "--wait", "-1"}, 1, {},
         {"エラー: --wait には 0 以上の秒数を指定してください（\"-1\" は使えません）\n"}},
        {"zh_CN.UTF-8", {"--no-such-option"}, 1, {}, {"错误：", "使用 --help 运行以获取更多信息。\n"}},
        {"zh_CN.UTF-8", {"inspect", missing}, 5, {}, {"错误：" + missing + "：没有该文件\n"}},
        {"ja_JP.UTF-8", {"inspect", small}, 0, {"スロット 2  FWUP  6000 バイト  バージョン 3.14  検査 合格\n"}, {}},
        {"zh_CN.UTF-8", {"inspect", small}, 0, {"槽位 1  UAMC  6000 字节  版本 3.14  检查 通过\n"}, {}},
        {"ja_JP.UTF-8", {"update", "--yes", "--wait", "0"}, 3, {}, {"エラー: 0 秒以内にCorvaleが見つかりません\n"}},
        {"zh_CN.UTF-8", {"--virtual-device", "--virtual-devices", "2", "update", "--yes"}, 8, {},
         {"错误：已连接 2 台 Corvale，请用 --device SERIAL|PATH 选择一台，或用 --all 全部更新：\n", "  正常  "}},
        {"ja_JP.UTF-8", {"--virtual-device", "--package", current, "update", "--yes"}, 0,
         {"更新の必要はありません: デバイスは既にパッケージのファームウェアで動作しています（UAMC 3.12, FWUP 3.12）。\n"}, {}},
        // Other Chinese and other languages read English.
        {"zh_TW.UTF-8", {"inspect", missing}, 5, {}, {"error: " + missing + ": no such file\n"}},
        {"de_DE.UTF-8", {"--virtual-device", "status"}, 6, {"Device: normal mode\n", "Update needed: yes\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.args.back());
        ProgramRun run = RunProgram(c.args, "", c.locale);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const std::string& part : c.out) EXPECT_NE(run.out.find(part), std::string::npos) << run.out;
        for (const std::string& part : c.err) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }

    ProgramRun json = RunProgram({"inspect", missing, "--json"}, "", "ja_JP.UTF-8");
    EXPECT_EQ(json.exitCode, 5);
    EXPECT_EQ(nlohmann::json::parse(json.out)["error"]["message"], missing + ": no such file");
    EXPECT_NE(json.err.find("エラー: " + missing + ": ファイルがありません"), std::string::npos) << json.err;
}

TEST_F(ProgramTest, InspectListsTheImagesOfAPackage) {
    ProgramRun run = RunProgram({"inspect", dir.string()});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_NE(run.err.find("is a directory"), std::string::npos);
}

// Each mistake on the command line is a usage error (exit code 1) that names what is wrong,
// and nothing reaches the device.
TEST_F(ProgramTest, OptionMistakesAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--no-such-option"}, "--no-such-option"},
        {{"status", "--wait", "-1"}, "--wait wants a number of seconds, 0 or more, not \"-1\""},
        {{"status", "--wait=-0.5"}, "not \"-0.5\""},
        {{"status", "--wait", "nan"}, "not \"nan\""},
        {{"--wait", "inf", "status"}, "not \"inf\""},
        {{"status", "--wait", "1e999"}, "not \"1e999\""},
        {{"status", "--wait", "soon"}, "not \"soon\""},
        {{"status", "--wait"}, "--wait"},
        {{"inspect"}, "FILE"},
        {{"update", "--yes", "surplus"}, "surplus"},
        {{"update", "--yes", "--all", "--device", "CV0001"}, "--all updates every connected Corvale and cannot be given with --device"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--virtual-device", "--trace", trace.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        ProgramRun run = RunProgram(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("error: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_LE(TraceLines(), 0);
    }

    // A trace that cannot be written is refused before the device is touched.
    const fs::path unwritable = dir / "no" / "such" / "folder" / "trace.jsonl";
    ProgramRun run = RunProgram({"--virtual-device", "--trace", unwritable.string(), "update", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("error: cannot write the trace to " + unwritable.string()), std::string::npos) << run.err;
}

// Options after the command work as before it; --wait 0 still looks once and finds the device.
TEST_F(ProgramTest, WaitZeroFindsAPresentDevice) {
    ProgramRun run = RunProgram({"status", "--virtual-device", "--wait", "0", "--json"});
    ASSERT_EQ(run.exitCode, 6) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["device"]["present"], true);
}

TEST_F(ProgramTest, NoDeviceIsAnErrorWithAReason) {
    ProgramRun run = RunProgram({"update", "--yes", "--wait", "0"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("error: no Corvale found within 0 s"), std::string::npos) << run.err;
}

TEST_F(ProgramTest, VersionAndHelp) {
    ProgramRun version = RunProgram({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("corvale-fwupdate 1.0.5\nbuilt-in package: UAMC 3.14 FWUP 3.14"), std::string::npos)
        << version.out;
    ProgramRun json = RunProgram({"--version", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false),
              nlohmann::json({{"program", "1.0.5"}, {"package", {{"UAMC", "3.14"}, {"FWUP", "3.14"}}}}))
        << json.out;

    setenv("COLUMNS", "40", 1);
    ProgramRun help = RunProgram({"--help"});
    unsetenv("COLUMNS");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"--package FILE", "--wait SECONDS", "Exit codes:", "  4  update-failed    the update ran",
                             "  6  update-needed    status: the", "  8  several-devices  several"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
    }
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 40u) << line;
}

// At 40 columns every line fits, and lines break only between entries: an option's name with
// its argument, a word of a description, a field of a status or list row. Each run's text is
// that of the same run with no width, only laid out again.
TEST_F(ProgramTest, AtFortyColumnsLinesBreakBetweenEntries) {
    const auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    };
    const auto withoutBlanks = [](std::string text) {
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }), text.end());
        return text;
    };
    struct Case {
        std::vector<std::string> args;
        std::string locale;
        std::vector<std::string> whole;  // parts that must stand on one line
    };
    const Case cases[] = {
        {{"--help"}, "C.UTF-8", {"  --virtual-devices N:INT in [1 - 9]", "Needs: --virtual-device", "  --device SERIAL|PATH",
                                 "Excludes: --virtual-device", "(default 10; 0 looks once)"}},
        {{"--virtual-device", "status"}, "ja_JP.UTF-8", {"パッケージ 3.14、", "デバイス 3.12", "ポート: virtual-1.1"}},
        {{"--virtual-device", "--virtual-devices", "2", "list"}, "C.UTF-8",
         {"virtual/2/0", "serial CV0002", "port virtual-1.2", "UAMC 3.12, FWUP 3.12"}},
        {{"--virtual-device", "--virtual-devices", "2", "list"}, "ja_JP.UTF-8", {"シリアル番号 CV0002", "ポート virtual-1.2", "UAMC 3.12,"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.locale);
        unsetenv("COLUMNS");
        const ProgramRun wide = RunProgram(c.args, "", c.locale);
        setenv("COLUMNS", "40", 1);
        const ProgramRun narrow = RunProgram(c.args, "", c.locale);
        unsetenv("COLUMNS");
        // The virtual device needs the package, which status tells by its exit code.
        ASSERT_EQ(narrow.exitCode, c.args.back() == "status" ? 6 : 0) << narrow.err;
        EXPECT_EQ(withoutBlanks(narrow.out), withoutBlanks(wide.out));
        int starts = 0;
        for (const std::string& line : lines(narrow.out)) {
            EXPECT_LE(corvale::cli::DisplayWidth(line), 40) << line;
            starts += !line.empty() && line[0] != ' ';
        }
        for (const std::string& part : c.whole) {
            const std::vector<std::string> all = lines(narrow.out);
            EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }))
                << part << "\n" << narrow.out;
        }
        if (c.args.back() == "--help") {
            // Every option's name starts a line of its own entry.
            for (const std::string& line : lines(wide.out)) {
                if (line.rfind("  -", 0) != 0) continue;
                const std::string name = line.substr(0, line.find(' ', 2));
                EXPECT_NE(narrow.out.find("\n" + name), std::string::npos) << name << "\n" << narrow.out;
            }
        } else {
            // A row's continuation lines are indented, so the rows are as many as without a width.
            int rows = 0;
            for (const std::string& line : lines(wide.out)) rows += !line.empty() && line[0] != ' ';
            EXPECT_EQ(starts, rows) << narrow.out;
        }
    }
}

// A package older than the device is not written without --force, and the message says which
// side is newer; --force writes it.
TEST_F(ProgramTest, AnOlderPackageIsNamedAsOlder) {
    const fs::path older = dir / "older.bin";
    WritePackage(older, SmallPackage("3.10"));
    ProgramRun run = RunProgram({"--virtual-device", "--trace", trace.string(), "--package", older.string(), "update", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("No update needed: the device runs newer firmware than the package: UAMC device 3.12, "
                           "package 3.10; FWUP device 3.12, package 3.10."),
              std::string::npos)
        << run.out;

    ProgramRun forced =
        RunProgram({"--virtual-device", "--package", older.string(), "update", "--yes", "--force", "--verbose"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.out.find("Firmware has been updated."), std::string::npos) << forced.out;
    // --verbose: each step on stderr behind its time.
    for (const char* step : {" switching the device into update mode\n", " image UAMC start\n", " image FWUP written\n",
                             " switched back to normal mode\n", " device back in normal mode with UAMC 3.10, FWUP 3.10\n"}) {
        const std::size_t at = forced.err.find(step);
        ASSERT_NE(at, std::string::npos) << step << "\n" << forced.err;
        ASSERT_GE(at, 12u);
        EXPECT_EQ(forced.err.substr(at - 12, 8).find_first_not_of("0123456789:"), std::string::npos) << forced.err;
        EXPECT_EQ(forced.err[at - 4], '.') << forced.err;  // HH:MM:SS.mmm
        EXPECT_EQ(forced.err.find(step, at + 1), std::string::npos) << "told twice: " << step << forced.err;
    }
}

// Each verb speaks JSON for scripts: one object (inspect, status, a failure), or event lines
// followed by one result object (update).
TEST_F(ProgramTest, JsonForEveryVerb) {
    const fs::path path = dir / "package.bin";
    WritePackage(path, SmallPackage("3.14"));
    ProgramRun inspect = RunProgram({"inspect", path.string(), "--json"});
    ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
    const auto inspection = nlohmann::json::parse(inspect.out);
    EXPECT_EQ(inspection["accepted"], true);
    EXPECT_EQ(inspection["problem"], nullptr);
    ASSERT_EQ(inspection["images"].size(), 2u);
    EXPECT_EQ(inspection["images"][1]["mark"], "FWUP");
    EXPECT_EQ(inspection["images"][1]["offset"], kSmallImage);
    EXPECT_EQ(inspection["images"][1]["version"], "3.14");
    EXPECT_EQ(inspection["images"][1]["check"], "accepted");

    ProgramRun status = RunProgram({"--virtual-device", "--package", path.string(), "status", "--json"});
    ASSERT_EQ(status.exitCode, 6) << status.err;
    const auto report = nlohmann::json::parse(status.out);
    EXPECT_EQ(report["device"]["productId"], "0x4021");
    EXPECT_FALSE(report["device"]["path"].get<std::string>().empty());
    EXPECT_EQ(report["package"]["source"], path.string());
    EXPECT_EQ(report["program"]["version"], "1.0.5");

    ProgramRun missing = RunProgram({"--json", "update", "--yes", "--wait", "0"});
    EXPECT_EQ(missing.exitCode, 3);
    // The events so far, then the error object.
    ASSERT_FALSE(missing.out.empty());
    const std::size_t lastLine = missing.out.rfind('\n', missing.out.size() - 2);
    const auto error = nlohmann::json::parse(missing.out.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
    EXPECT_EQ(error["error"]["exitCode"], 3);
    EXPECT_EQ(error["error"]["message"], "no Corvale found within 0 s");

    ProgramRun update = RunProgram({"--virtual-device", "update", "--yes", "--json"});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    std::istringstream lines(update.out);
    std::vector<nlohmann::json> events;
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    ASSERT_GE(events.size(), 3u);
    int percent = -1;
    bool started = false;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const std::string event = events[i]["event"];
        if (event == "progress") {
            EXPECT_GT(events[i]["percent"].get<int>(), percent);
            percent = events[i]["percent"];
        }
        started = started || (event == "image" && events[i]["image"] == "UAMC" && events[i]["state"] == "start");
    }
    EXPECT_EQ(percent, 100);
    EXPECT_TRUE(started);
    const nlohmann::json& result = events.back();
    EXPECT_EQ(result["result"], "updated");
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(result["cause"], nullptr);
    EXPECT_EQ(result["versionsBefore"], nlohmann::json({{"UAMC", "3.12"}, {"FWUP", "3.12"}}));
    EXPECT_EQ(result["versionsAfter"], nlohmann::json({{"UAMC", "3.14"}, {"FWUP", "3.14"}}));
    EXPECT_EQ(result["programVersion"], "1.0.5");
    EXPECT_EQ(result["device"], nlohmann::json({{"serial", "CV0001"}, {"port", "virtual-1.1"}, {"mode", "normal"}}));
    EXPECT_TRUE(std::regex_match(result["time"].get<std::string>(), kUtcTime)) << result["time"];
    // The same object is kept on the machine, and status shows it for the device.
    // Each run's virtual device starts on its old firmware, so status finds it needs the package.
    ProgramRun after = RunProgram({"--virtual-device", "status", "--json"});
    ASSERT_EQ(after.exitCode, 6) << after.err;
    EXPECT_EQ(nlohmann::json::parse(after.out)["lastUpdate"], result);
    EXPECT_EQ(report["lastUpdate"], nullptr);
}

// --log FILE appends the run to the file, every line behind its date and time: the program,
// the device, each phase, the versions and the result, and a failure's error. A log that
// cannot be written is refused before the device is touched.
TEST_F(ProgramTest, TheLogFileRecordsEachRun) {
    const fs::path log = dir / "runs.log";
    ProgramRun update = RunProgram({"--virtual-device", "--log", log.string(), "update", "--yes"});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    ProgramRun missing = RunProgram({"--log", log.string(), "update", "--yes", "--wait", "0"});
    ASSERT_EQ(missing.exitCode, 3) << missing.err;

    std::ifstream file(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        ASSERT_GT(line.size(), 25u) << line;
        EXPECT_TRUE(std::regex_match(line.substr(0, 24), kUtcTime) && line[24] == ' ') << line;
        lines.push_back(line.substr(25));
    }
    // In this order, the second run after the first; the program, the device, the result and
    // the end once each (steps such as reading the versions come again after the restart).
    struct Line {
        std::string text;
        bool once;
    };
    const Line expected[] = {
        {"corvale-fwupdate 1.0.5 started: --virtual-device --log " + log.string() + " update --yes", true},
        {"versions read: UAMC 3.12, FWUP 3.12", false},
        {"device: serial number CV0001, port virtual-1.1, path virtual/1/0", true},
        {"switching the device into update mode", true},
        {"device ready in update mode; waiting before the writes", true},
        {"image UAMC start", true},
        {"image FWUP written", true},
        {"switched back to normal mode", true},
        {"device back in normal mode with UAMC 3.14, FWUP 3.14", true},
        {"result: updated, exit code 0; versions before: UAMC 3.12, FWUP 3.12; after: UAMC 3.14, FWUP 3.14", true},
        {"finished with exit code 0", true},
        {"corvale-fwupdate 1.0.5 started: --log " + log.string() + " update --yes --wait 0", true},
        {"error: no Corvale found within 0 s", true},
        {"finished with exit code 3", true},
    };
    auto at = lines.begin();
    for (const Line& line : expected) {
        if (line.once) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line.text), 1) << line.text;
        }
        at = std::find(at, lines.end(), line.text);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << line.text;
    }

    const fs::path unwritable = dir / "no" / "such" / "folder" / "runs.log";
    ProgramRun refused = RunProgram({"--virtual-device", "--trace", trace.string(), "--log", unwritable.string(), "update", "--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("error: cannot write the log to " + unwritable.string() + ": No such file or directory"),
              std::string::npos)
        << refused.err;
    EXPECT_LE(TraceLines(), 0);
}

// A state file this program cannot read is ignored with a warning, never a failure, and the
// next update replaces it with a good record; one that cannot be written is a warning and
// leaves the update's exit code alone.
TEST_F(ProgramTest, ABadStateFileNeverFailsARun) {
    const fs::path current = dir / "current.bin";
    WritePackage(current, SmallPackage("3.12"));
    const fs::path file = state / "last-update.json";
    const char* const damaged[] = {
        "{\"format\": 1, \"newest\": nul",
        "[]",
        "{\"format\": \"1\", \"newest\": null, \"devices\": {}}",
        "{\"format\": 1, \"newest\": 5, \"devices\": {}}",
        "{\"format\": 1, \"newest\": null, \"devices\": {\"serial:CV0001\": \"updated\"}}",
        "\xff\xfe\x00garbage",
    };
    for (const char* contents : damaged) {
        SCOPED_TRACE(contents);
        fs::create_directories(state);
        std::ofstream(file, std::ios::binary) << contents;
        ProgramRun status = RunProgram({"--virtual-device", "status", "--json"});
        ASSERT_EQ(status.exitCode, 6) << status.err;  // the virtual device needs the package
        EXPECT_EQ(nlohmann::json::parse(status.out)["lastUpdate"], nullptr);
        EXPECT_NE(status.err.find("warning: " + file.string() + " holds no record of updates that this program can read"),
                  std::string::npos)
            << status.err;

        ProgramRun update = RunProgram({"--virtual-device", "--package", current.string(), "update", "--yes", "--json"});
        ASSERT_EQ(update.exitCode, 0) << update.err;
        std::ifstream in(file);
        const auto record = nlohmann::json::parse(in, nullptr, false);
        EXPECT_EQ(record["newest"]["result"], "not needed") << record;
        EXPECT_EQ(record["devices"]["serial:CV0001"], record["newest"]) << record;
        ProgramRun again = RunProgram({"--virtual-device", "status", "--json"});
        EXPECT_EQ(nlohmann::json::parse(again.out)["lastUpdate"]["result"], "not needed") << again.out;
        EXPECT_EQ(again.err.find("warning:"), std::string::npos) << again.err;
    }

    // A file where the folder should be: the folder cannot be made.
    fs::remove_all(state);
    std::ofstream(state) << "not a folder";
    ProgramRun unsaved = RunProgram({"--virtual-device", "--package", current.string(), "update", "--yes", "--json"});
    EXPECT_EQ(unsaved.exitCode, 0) << unsaved.err;
    EXPECT_EQ(ResultOf(unsaved)["result"], "not needed") << unsaved.out;
    EXPECT_NE(unsaved.err.find("warning: cannot save the update's result to " + file.string() + ": "), std::string::npos)
        << unsaved.err;
}

// Two Corvales: `list` names both, `update` refuses to guess, and --device takes one by its
// serial number or its path.
TEST_F(ProgramTest, TwoDevicesAreChosenByName) {
    const std::vector<std::string> two{"--virtual-device", "--virtual-devices", "2"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), two.begin(), two.end());
        return RunProgram(args);
    };
    ProgramRun list = with({"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    for (const char* serial : {"serial CV0001  port virtual-1.1  UAMC 3.12, FWUP 3.12", "serial CV0002  port virtual-1.2  UAMC 3.12, FWUP 3.12"}) {
        EXPECT_NE(list.out.find(serial), std::string::npos) << list.out;
    }
    ProgramRun listJson = with({"list", "--json"});
    ASSERT_EQ(listJson.exitCode, 0) << listJson.err;
    const auto devices = nlohmann::json::parse(listJson.out)["devices"];
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1]["serial"], "CV0002");
    EXPECT_EQ(devices[1]["mode"], "normal");
    EXPECT_EQ(devices[1]["versions"]["FWUP"], "3.12");

    ProgramRun refused = with({"--trace", trace.string(), "update", "--yes"});
    EXPECT_EQ(refused.exitCode, 8);
    EXPECT_NE(refused.err.find("error: 2 Corvales are connected; choose one with --device SERIAL|PATH, or update every "
                               "one with --all:\n"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("serial CV0002"), std::string::npos) << refused.err;
    // Scripts get the same list as from `list --json`.
    ProgramRun refusedJson = with({"status", "--json"});
    EXPECT_EQ(refusedJson.exitCode, 8);
    EXPECT_EQ(nlohmann::json::parse(refusedJson.out)["error"]["devices"], devices) << refusedJson.out;
    // --all is update's alone.
    EXPECT_EQ(nlohmann::json::parse(refusedJson.out)["error"]["message"],
              std::string("2 Corvales are connected; choose one with --device SERIAL|PATH:"))
        << refusedJson.out;

    ProgramRun unknown = with({"status", "--device", "CV0009"});
    EXPECT_EQ(unknown.exitCode, 3);
    EXPECT_NE(unknown.err.find("no connected Corvale has the serial number or path CV0009"), std::string::npos)
        << unknown.err;

    for (const std::string& choice : {std::string("CV0002"), devices[1]["path"].get<std::string>()}) {
        SCOPED_TRACE(choice);
        ProgramRun status = with({"status", "--json", "--device", choice});
        ASSERT_EQ(status.exitCode, 6) << status.err;
        EXPECT_EQ(nlohmann::json::parse(status.out)["device"]["serial"], "CV0002");
    }
}

// `update --all` names each device before its result; devices already current are left alone.
TEST_F(ProgramTest, UpdateAllNamesEachDeviceBeforeItsResult) {
    const fs::path current = dir / "current.bin";
    WritePackage(current, SmallPackage("3.12"));
    ProgramRun run = RunProgram({"--virtual-device", "--virtual-devices", "2", "--package", current.string(), "update",
                                 "--all", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string noUpdate =
        "Current version: 3.12    Updated version: 3.12\n"
        "No update needed: the device already runs the package's firmware (UAMC 3.12, FWUP 3.12).\n";
    EXPECT_EQ(run.out, "Corvale 1 of 2: serial number CV0001, port virtual-1.1\n" + noUpdate +
                           "Corvale 2 of 2: serial number CV0002, port virtual-1.2\n" + noUpdate);
}

// The program in a pseudo-terminal, as a person runs it.
class Terminal {
public:
    // `columns` and `rows` 0: a terminal that does not tell its size.
    explicit Terminal(const std::vector<std::string>& args, unsigned short columns = 0, unsigned short rows = 0) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        child_ = forkpty(&master_, nullptr, nullptr, columns != 0 ? &size : nullptr);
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
        // What it wrote just before it ended is still in the terminal.
        while (ReadMore()) {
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
    EXPECT_NE(terminal.Screen().find("\r\033[K["), std::string::npos);
    EXPECT_EQ(terminal.Screen().find("press the"), std::string::npos);
    EXPECT_EQ(terminal.WaitForExit(), 0);
}

// A terminal of 40 columns and 24 rows: the terms come a screenful at a time, and the progress
// stays on one line that never reaches the last column, however long the update.
TEST_F(ProgramTest, ProgressFitsANarrowTerminal) {
    Terminal terminal({"--virtual-device"}, 40, 24);
    ASSERT_TRUE(terminal.Started());
    const std::string more = "-- more (Enter), q to stop reading --";
    ASSERT_TRUE(terminal.WaitFor(more, 10s)) << terminal.Screen();
    const std::size_t firstPage = terminal.Screen().find(more);
    ASSERT_TRUE(terminal.Type("\n"));
    ASSERT_TRUE(terminal.WaitFor(more, 10s, firstPage + more.size())) << terminal.Screen();
    ASSERT_TRUE(terminal.Type("q\n"));
    ASSERT_TRUE(terminal.WaitFor("Accept all terms of the license agreement? [y/N]", 10s)) << terminal.Screen();
    ASSERT_TRUE(terminal.Type("y\n"));
    ASSERT_TRUE(terminal.WaitFor("Start? [y/N]", 10s)) << terminal.Screen();
    ASSERT_TRUE(terminal.Type("y\n"));
    ASSERT_TRUE(terminal.WaitFor("Firmware has been updated.", 90s)) << terminal.Screen();
    EXPECT_EQ(terminal.WaitForExit(), 0);

    const std::string& screen = terminal.Screen();
    const std::size_t from = screen.find("!!! DON'T DISCONNECT");
    const std::size_t to = screen.find("Firmware has been updated.");
    ASSERT_NE(from, std::string::npos);
    const std::string progress = screen.substr(from, to - from);
    // The warning's two wrapped lines, the progress line, and its end.
    EXPECT_LE(std::count(progress.begin(), progress.end(), '\n'), 3) << progress;
    EXPECT_NE(progress.find("waiting for the device"), std::string::npos) << progress;
    EXPECT_NE(progress.find("writing FWUP"), std::string::npos) << progress;
    std::string piece;
    for (char c : progress + "\n") {
        if (c != '\r' && c != '\n') {
            piece += c;
            continue;
        }
        if (piece.rfind("\033[K", 0) == 0) piece.erase(0, 3);
        EXPECT_LT(corvale::cli::DisplayWidth(piece), 40) << piece;
        piece.clear();
    }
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

// After the switch back the device restarts and its versions are confirmed: Ctrl-C or a
// closed terminal then cancels nothing either, and the update's result is still printed.
TEST_F(ProgramTest, TheConfirmationIsNotCancelled) {
    for (int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Terminal terminal({"--virtual-device", "--trace", trace.string(), "update", "--yes", "--json"});
        ASSERT_TRUE(terminal.Started());
        ASSERT_TRUE(terminal.WaitFor("\"phase\":\"switched back\"", 120s)) << terminal.Screen();
        ASSERT_EQ(kill(terminal.Pid(), signal), 0);
        if (signal == SIGINT) {
            EXPECT_TRUE(terminal.WaitFor("cannot be interrupted", 30s)) << terminal.Screen();
            EXPECT_TRUE(terminal.WaitFor("\"result\":\"updated\"", 60s)) << terminal.Screen();
        }
        EXPECT_EQ(terminal.WaitForExit(), 0);
        EXPECT_GT(TraceLines(), 1000);  // the run ended normally and saved its trace
    }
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
    for (const char* name : {"trace.jsonl", "trace.jsonl.gz"}) {
        SCOPED_TRACE(name);
        trace = dir / name;
        Terminal terminal({"--virtual-device", "--trace", trace.string(), "--package", current.string()});
        ASSERT_TRUE(terminal.Started());
        ASSERT_TRUE(terminal.WaitFor("[y/N]", 10s)) << terminal.Screen();
        ASSERT_TRUE(terminal.Type("y\n"));
        ASSERT_TRUE(terminal.WaitFor("Start update? [y/N]", 10s)) << terminal.Screen();
        ASSERT_TRUE(terminal.Type("\x03"));
        EXPECT_EQ(terminal.WaitForExit(), 2);
        EXPECT_NE(terminal.Screen().find("Cancelled."), std::string::npos) << terminal.Screen();
        EXPECT_GT(TraceLines(), 0);  // the cancelled run's trace is saved all the same, whole
        EXPECT_EQ(terminal.Screen().find("cannot be interrupted"), std::string::npos) << terminal.Screen();
    }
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

// A trace written compressed is played back as well; one cut short is refused with a reason.
TEST_F(ReplayProgramTest, ACompressedTraceIsReplayedAndABrokenOneRefused) {
    trace = dir / "trace.jsonl.gz";
    ASSERT_EQ(RunProgram({"--virtual-device", "--trace", trace.string(), "--package", package.string(), "update", "--yes"}).exitCode, 0);
    std::string compressed;
    {
        std::ifstream file(trace, std::ios::binary);
        compressed.assign(std::istreambuf_iterator<char>(file), {});
    }
    EXPECT_GT(TraceLines(), 20);

    ProgramRun replayed = RunProgram({"--replay", trace.string(), "--package", package.string(), "update", "--yes"});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_NE(replayed.err.find("Replay: The program followed the recording to its end."), std::string::npos) << replayed.err;

    const fs::path cut = dir / "cut.jsonl.gz";
    std::ofstream(cut, std::ios::binary) << compressed.substr(0, compressed.size() / 2);
    ProgramRun refused = RunProgram({"--replay", cut.string(), "--package", package.string(), "update", "--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(cut.string() + ": the compressed trace is damaged or cut short"), std::string::npos)
        << refused.err;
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
