// Parts of the Windows program that need no dialog: the about box's version line, the
// reading of a dropped package file and the placing of windows over their owners.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/about_dlg.h"
#include "ui/dialog.h"
#include "ui/dropped_file.h"
#include "long_path_drop.h"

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

// A package in folders deep enough that its path is 300 characters long, past MAX_PATH: the
// dropped path is taken whole and the file read, not cut at 255 characters and refused.
TEST(DroppedFileLongPath, APackageDroppedFromA300CharacterPathIsReadWhole) {
    const std::vector<std::uint8_t> bytes = {'T', 'I', 'P', 'A', 0x00, 0xFF};
    uitest::LongPathFile file(300, bytes);
    ASSERT_TRUE(file.Written());
    ASSERT_EQ(file.Path().size(), 300u);

    HDROP drop = uitest::MakeDrop(file.Path());
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(DroppedPath(drop), file.Path());
    DragFinish(drop);
    const auto read = ReadDroppedFile(file.Path().c_str());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, bytes);
}

// A plain top-level window with a frame, at a given place and size.
class TopWindow {
public:
    TopWindow(int x, int y, int width, int height)
        : hwnd_(CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_CAPTION | WS_VISIBLE, x, y, width,
                                height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    ~TopWindow() { DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }
    RECT Rect() const {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        return r;
    }

private:
    HWND hwnd_;
};

RECT WorkAreaOf(HWND window) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

// The progress window is much wider than the main window: over an owner near any edge of
// the screen it must still be wholly on the work area, and over an owner in the middle it is
// centred on it.
TEST(CentreOver, StaysOnTheWorkAreaAndCentresWhereThereIsRoom) {
    const int width = 560, height = 140;  // about the progress window at the test bed's scale
    TopWindow probe(0, 0, 100, 100);
    const RECT work = WorkAreaOf(probe.hwnd());
    const int ownerWidth = 360, ownerHeight = 290;
    struct Case {
        const char* where;
        int x, y;
        bool centred;
    };
    const Case cases[] = {
        {"middle", (work.left + work.right - ownerWidth) / 2, (work.top + work.bottom - ownerHeight) / 2,
         true},
        {"left edge", work.left, work.top + 200, false},
        {"right edge", work.right - ownerWidth, work.top + 200, false},
        {"top-left corner", work.left, work.top, false},
        {"bottom-right corner", work.right - ownerWidth, work.bottom - ownerHeight, false},
        {"half off the right", work.right - ownerWidth / 2, work.top + 200, false},
        {"half off the bottom", work.left + 200, work.bottom - ownerHeight / 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        TopWindow owner(c.x, c.y, ownerWidth, ownerHeight);
        TopWindow window(0, 0, width, height);
        CentreOver(window.hwnd(), owner.hwnd());
        const RECT placed = window.Rect();
        EXPECT_EQ(placed.right - placed.left, width);
        EXPECT_GE(placed.left, work.left);
        EXPECT_GE(placed.top, work.top);
        EXPECT_LE(placed.right, work.right);
        EXPECT_LE(placed.bottom, work.bottom);
        if (c.centred) {
            const RECT over = owner.Rect();
            EXPECT_LE(std::abs((placed.left + placed.right) - (over.left + over.right)), 1);
            EXPECT_LE(std::abs((placed.top + placed.bottom) - (over.top + over.bottom)), 1);
        }
    }
}

}  // namespace
}  // namespace corvale::ui
