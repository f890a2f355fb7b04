// Parts of the Windows program that need no window: the about box's version line and the
// reading of a dropped package file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/about_dlg.h"
#include "ui/dropped_file.h"

namespace corvale::ui {
namespace {

TEST(VersionLine, MinorAndBuildFollowEachOtherUnpadded) {
    struct Case {
        const wchar_t* name;
        int major, minor, build;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"Corvale FW-Updater", 1, 0, 5, L"Corvale FW-Updater  Version 1.05"},
        {L"Corvale FW-Updater", 2, 10, 3, L"Corvale FW-Updater  Version 2.103"},
        // A program without version information.
        {L"", 0, 0, 0, L"  Version 0.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatVersionLine(c.name, c.major, c.minor, c.build), c.expected);
    }
}

class DroppedFile : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t directory[MAX_PATH];
        GetTempPathW(MAX_PATH, directory);
        GetTempFileNameW(directory, L"pkg", 0, path_);
    }
    void TearDown() override { DeleteFileW(path_); }

    void Write(const std::vector<std::uint8_t>& bytes) {
        HANDLE file = CreateFileW(path_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        ASSERT_EQ(written, bytes.size());
    }

    wchar_t path_[MAX_PATH] = {};
};

TEST_F(DroppedFile, BytesComeBackUnchanged) {
    // Line ends and the end-of-file byte of text files must survive: a package is binary.
    const std::vector<std::uint8_t> bytes = {'T', 'I', 'P', 'A', '\r', '\n', 0x1A, 0x00, 0xFF, '\n'};
    Write(bytes);
    const auto read = ReadDroppedFile(path_);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, bytes);
}

TEST_F(DroppedFile, EmptyFileGivesNoBytes) {
    Write({});
    const auto read = ReadDroppedFile(path_);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->empty());
}

TEST_F(DroppedFile, MissingFileOrFolderIsRefused) {
    DeleteFileW(path_);
    EXPECT_FALSE(ReadDroppedFile(path_).has_value());
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    EXPECT_FALSE(ReadDroppedFile(directory).has_value());
}

}  // namespace
}  // namespace corvale::ui
