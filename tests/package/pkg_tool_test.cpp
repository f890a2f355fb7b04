/*
 * Runs the package tool inside the test process and checks its exit code, its two output streams
 * and the files it leaves. Commands that build a file are mostly followed by "inspect" on that
 * file, so writer and reader are tested against each other. The fixture gives each test its own
 * directory under the system's temporary path and removes it afterwards. Bad arguments must give
 * kToolUsage, while files that cannot be read, recognised or written give kToolFailed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pkg_tool.h"

namespace corvale::maker {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

class PackageToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name keeps tests of this fixture apart when they run at the same time.
        // Leftovers of an interrupted run are cleared before the directory is made.
        dir = fs::temp_directory_path() / ("corvale-pkg-test-" + std::string(test->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, so a failed
        // cleanup does not fail the test.
        fs::remove_all(dir, ignored);
    }

    // String streams stand in for the console, which keeps normal output and error messages apart
    // for the checks.
    static ToolRun Run(const std::vector<std::string>& args) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = RunPackageTool(args, out, err);
        return {code, out.str(), err.str()};
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(PackageToolTest, DefaultPackageIsInspected) {
    const std::string file = Path("default.bin");
    ASSERT_EQ(Run({"default", file}).code, kToolOk);
    EXPECT_EQ(fs::file_size(file), 3031864u);
    const ToolRun run = Run({"inspect", file});
    EXPECT_EQ(run.code, kToolOk) << run.err;
    EXPECT_NE(run.out.find("slot 1  UAMC  2741192 bytes  version 3.14  check accepted"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("slot 2  FWUP  290672 bytes  version 3.14  check accepted"),
              std::string::npos)
        << run.out;
    // Here npos is the wanted result: a slot without an image must not be listed.
    EXPECT_EQ(run.out.find("slot 0"), std::string::npos);
}

TEST_F(PackageToolTest, BuiltImagesReportTheirCheckResult) {
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    // The texts fix the exact column spacing. 0x800 shows that sizes may be given in hex, as 2048.
    // A failed check prints "-" for the version. With flag 0 the damaged body is still accepted,
    // because the flag switches the body check off.
    const Case cases[] = {
        {{"--kind", "fqi", "--size", "2000", "--version", "0012"},
         "slot 3  FQI   2000 bytes  version 12  check accepted"},
        {{"--kind", "fwup", "--size", "0x800", "--defect", "check"},
         "slot 2  FWUP  2048 bytes  version -  check body check failed (-7)"},
        {{"--kind", "uamc", "--size", "1000", "--format", "1"},
         "slot 1  UAMC  1000 bytes  version -  check not recognised (-5)"},
        {{"--kind", "uamc", "--size", "1000", "--flag", "0", "--defect", "body"},
         "slot 1  UAMC  1000 bytes  version 3.14  check accepted"},
        {{"--kind", "agpf3", "--size", "40", "--version", "21"},
         "slot 5  AGPF  40 bytes  version 21  check accepted"},
        {{"--kind", "tipa", "--size", "600", "--key", "0011223344556677", "--seed", "9"},
         "slot 0  TIPA  600 bytes  version 3.14  check accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each case overwrites the same file, so inspect must run before the next image is made.
        const std::string file = Path("image.bin");
        std::vector<std::string> args = {"image", file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun made = Run(args);
        ASSERT_EQ(made.code, kToolOk) << made.err;
        const ToolRun run = Run({"inspect", file});
        // Inspect succeeds even when the check of the image failed: the result is in the text, not
        // in the exit code.
        EXPECT_EQ(run.code, kToolOk) << run.err;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    }
}

TEST_F(PackageToolTest, ModuleImageIsRecognised) {
    const std::string file = Path("module.bin");
    ASSERT_EQ(Run({"module", file, "--number", "0x0A0B0C0D", "--payload", "300"}).code, kToolOk);
    const ToolRun run = Run({"inspect", file});
    EXPECT_EQ(run.code, kToolOk);
    // 0x0A0B0C0D is 168496141 in decimal. Its four bytes differ, so a mix-up in byte order would
    // print another number.
    EXPECT_NE(run.out.find("module image, number 168496141, payload 300 bytes"), std::string::npos)
        << run.out;
}

TEST_F(PackageToolTest, BadInputFilesFailWithAMessage) {
    const std::string empty = Path("empty.bin");
    // Opening the stream for writing creates the file, and closing it at once leaves it with no
    // bytes.
    std::ofstream(empty, std::ios::binary).close();
    const std::string garbage = Path("garbage.bin");
    // The temporary stream is destroyed at the end of the statement, which writes the data out
    // before the tool opens the file.
    std::ofstream(garbage, std::ios::binary) << std::string(5000, 'x');
    const std::string tiny = Path("tiny.bin");
    std::ofstream(tiny, std::ios::binary) << "TIP";

    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {Path("missing.bin"), "no such file"},
        {dir.string(), "is a directory"},
        {empty, "file is empty"},
        {garbage, "no firmware image recognised"},
        {tiny, "no firmware image recognised"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun run = Run({"inspect", c.file});
        EXPECT_EQ(run.code, kToolFailed);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A failing inspect must leave normal output empty, so that no partial report can be taken
        // for a result.
        EXPECT_TRUE(run.out.empty());
    }
}

TEST_F(PackageToolTest, UsageErrors) {
    // Each entry breaks one rule: a missing command, file or option, an unknown kind, a size too
    // small for UAMC, or a number with trailing letters. 99999999999 is above the 32-bit limit of
    // 4294967295 and 65536 is one above the 16-bit limit. "1.2" is not a valid version for AGPF.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"inspect"},
        {"inspect", "a", "b"},
        {"image", Path("x.bin"), "--kind", "uamc"},
        {"image", Path("x.bin"), "--kind", "nope", "--size", "1000"},
        {"image", Path("x.bin"), "--kind", "uamc", "--size", "100"},
        {"image", Path("x.bin"), "--kind", "uamc", "--size", "12abc"},
        {"image", Path("x.bin"), "--kind", "uamc", "--size", "99999999999"},
        {"image", Path("x.bin"), "--kind", "agpf2", "--size", "100", "--version", "1.2"},
        {"image", Path("x.bin"), "--kind", "uamc", "--size", "1000", "--key", "xyz"},
        {"image", Path("x.bin"), "--kind", "uamc", "--size", "1000", "--flag", "65536"},
        {"image", Path("x.bin"), "--kind", "uamc", "--size"},
        {"module", Path("x.bin"), "--number", "1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0]);
        const ToolRun run = Run(args);
        EXPECT_EQ(run.code, kToolUsage);
        EXPECT_FALSE(run.err.empty());
    }
    // Arguments must be checked before the output is opened; otherwise a rejected command would
    // leave an empty file behind.
    EXPECT_FALSE(fs::exists(Path("x.bin")));
}

TEST_F(PackageToolTest, UnwritableOutputFails) {
    // A missing parent directory makes the open fail whatever rights the test runs with. The
    // command line itself is valid, so the code is kToolFailed and not kToolUsage.
    const ToolRun run = Run({"default", (dir / "no-such-dir" / "out.bin").string()});
    EXPECT_EQ(run.code, kToolFailed);
    EXPECT_NE(run.err.find("cannot write"), std::string::npos);
}

}  // namespace
}  // namespace corvale::maker
