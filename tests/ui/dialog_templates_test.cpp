// The dialog templates as built into the program: every dialog's frame and font and every
// control's id, class, place, size and styles, read from the executable's resources and
// compared with the layout the windows are designed to.
// Usage: corvale_dialog_templates_tests PROGRAM.exe [gtest flags]
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/resource_ids.h"

namespace corvale::ui {
namespace {

// Checks an executable's dialog resources against a table of expected layouts. wmain stores the
// program's path here, which has to happen before the tests run, because the suite's setup opens
// the file from it once and shares the module handle among the parameterised tests. For one row of
// the table, the test finds the template by its id, has a TemplateReader decode the bytes into a
// ParsedDialog, and compares that with the row, controls by position. Nothing is displayed: no
// window is created from the templates.
std::wstring g_program;

// Style bits every control of a template carries.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// DS_SETFONT also decides the binary form: with it the template carries the font fields that the
// reader picks up and the test compares.
constexpr DWORD kFrame = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

struct ControlLayout {
    int id;  // -1: none
    const wchar_t* className;
    short x, y, cx, cy;
    // The whole style word, compared for equality, so an extra bit in the template fails as surely
    // as a missing one.
    DWORD style;
    DWORD exStyle;
};

struct DialogLayout {
    int id;
    short cx, cy;
    DWORD style;
    DWORD exStyle;
    const wchar_t* caption;
    // In the template's own order, since controls are matched by index; that order is also the
    // dialog's tab order.
    std::vector<ControlLayout> controls;
};

const DialogLayout kDialogs[] = {
    {IDD_ABOUT, 230, 79, kFrame | WS_SYSMENU, 0, L"***",
     {
         {1008, L"Static", 14, 15, 20, 20, kChild | SS_ICON, 0},
         {1015, L"Static", 55, 11, 141, 8, kChild | SS_LEFT | SS_NOPREFIX | WS_GROUP, 0},
         {-1, L"Static", 55, 29, 162, 8, kChild | SS_LEFT | WS_GROUP, 0},
         {-1, L"Static", 55, 39, 141, 8, kChild | SS_LEFT | WS_GROUP, 0},
         {IDOK, L"Button", 90, 58, 50, 16, kChild | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
     }},
    // A taskbar button, no minimise or maximise box.
    {IDD_MAIN, 171, 131, kFrame | WS_SYSMENU | WS_VISIBLE, WS_EX_APPWINDOW, L"***",
     {
         {1000, L"Static", 8, 7, 152, 8, kChild | SS_LEFT | WS_GROUP, 0},
         // The labels reach from the heading's left edge to the version cells: the Japanese
         // "更新後のバージョン" needs that width.
         {1019, L"Static", 8, 34, 66, 8, kChild | SS_LEFT | WS_GROUP, 0},
         {1020, L"Static", 8, 50, 66, 8, kChild | SS_LEFT | WS_GROUP, 0},
         {1010, L"Static", 75, 49, 32, 10, kChild | SS_CENTER | SS_SUNKEN | WS_GROUP, 0},
         {1004, L"Static", 9, 66, 153, 29, kChild | SS_LEFT | SS_SUNKEN | WS_GROUP, 0},
         // Start stays disabled until a device is found. Both buttons tell the dialog when
         // they get the focus, so that only a focused Start is the default button.
         {1005, L"Button", 56, 110, 50, 14, kChild | BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP | WS_DISABLED, 0},
         {1006, L"Button", 109, 110, 50, 14, kChild | BS_DEFPUSHBUTTON | BS_NOTIFY | WS_TABSTOP, 0},
         {1009, L"Static", 75, 33, 32, 10, kChild | SS_CENTER | SS_SUNKEN | WS_GROUP, 0},
     }},
    {IDD_LICENSE, 329, 198, kFrame | WS_SYSMENU | WS_VISIBLE, 0, L"***",
     {
         {IDOK, L"Button", 217, 177, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
         {IDCANCEL, L"Button", 272, 177, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
         {1001, L"RichEdit20W", 7, 7, 315, 134,
          kChild | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
          0},
         {1002, L"Button", 7, 151, 205, 10, kChild | BS_AUTORADIOBUTTON, 0},
         {1003, L"Button", 7, 165, 205, 10, kChild | BS_AUTORADIOBUTTON, 0},
     }},
    // Hidden at creation and without a system menu: nothing closes it.
    {IDD_PROGRESS, 275, 58, kFrame, 0, L"",
     {
         {1004, L"Static", 8, 9, 260, 20, kChild | SS_CENTER | WS_GROUP, 0},
         {1007, L"msctls_progress32", 8, 36, 260, 13, kChild | WS_BORDER | PBS_SMOOTH, 0},
     }},
};

struct ParsedControl {
    int id;
    std::wstring className;
    short x, y, cx, cy;
    DWORD style, exStyle;
};

// The font members are filled only for a template with DS_SETFONT, so start from a
// value-initialised object to have zeros there otherwise.
struct ParsedDialog {
    DWORD style, exStyle;
    short cx, cy;
    std::wstring caption;
    WORD pointSize, weight;
    BYTE italic, charset;
    std::wstring face;
    std::vector<ParsedControl> controls;
};

// Reads a DLGTEMPLATEEX. Every field is read through memcpy: the template is only WORD-aligned.
class TemplateReader {
public:
    // Keeps pointers into the caller's bytes, which must stay mapped while the reader is in use;
    // what it hands out is copied.
    TemplateReader(const BYTE* bytes, DWORD size) : begin_(bytes), at_(bytes), end_(bytes + size) {}

    bool Read(ParsedDialog& dialog) {
        WORD version = 0, signature = 0, count = 0;
        DWORD help = 0;
        short x = 0, y = 0;
        // Version 1 followed by 0xFFFF marks the extended format. A plain DLGTEMPLATE begins with
        // its style instead and is refused here.
        if (!Get(version) || !Get(signature) || version != 1 || signature != 0xFFFF) return false;
        // The extended header puts the extended style before the style, the reverse of a plain
        // DLGTEMPLATE.
        if (!Get(help) || !Get(dialog.exStyle) || !Get(dialog.style) || !Get(count)) return false;
        if (!Get(x) || !Get(y) || !Get(dialog.cx) || !Get(dialog.cy)) return false;
        std::wstring menu, windowClass;
        // Menu and window class are not compared, but they vary in length and must be read to
        // reach the caption.
        if (!NameOrOrdinal(menu) || !NameOrOrdinal(windowClass) || !String(dialog.caption)) return false;
        // Without this bit the fields are absent, and reading them would eat into the first
        // control.
        if ((dialog.style & DS_SETFONT) != 0) {
            if (!Get(dialog.pointSize) || !Get(dialog.weight) || !Get(dialog.italic) ||
                !Get(dialog.charset) || !String(dialog.face)) {
                return false;
            }
        }
        for (WORD k = 0; k < count; ++k) {
            Align();
            ParsedControl control{};
            DWORD id = 0;
            WORD extra = 0;
            std::wstring title;
            if (!Get(help) || !Get(control.exStyle) || !Get(control.style) || !Get(control.x) ||
                !Get(control.y) || !Get(control.cx) || !Get(control.cy) || !Get(id) ||
                !NameOrOrdinal(control.className) || !NameOrOrdinal(title) || !Get(extra)) {
                return false;
            }
            // Only the low word counts, sign-extended: an id stored as 0xFFFFFFFF or as 0x0000FFFF
            // comes out as the table's -1, while 1008 stays 1008.
            control.id = static_cast<int>(static_cast<short>(LOWORD(id)));
            // Creation data follows the count and is skipped unread.
            at_ += extra;
            dialog.controls.push_back(control);
        }
        // The last control's creation data has no read after it that would notice running past the
        // end, so the position is checked here.
        return at_ <= end_;
    }

private:
    template <typename T>
    bool Get(T& value) {
        // The comparison is signed because Align or skipped creation data can leave at_ beyond
        // end_: a remainder of -2 is then less than any size and the read fails. A failed read
        // changes neither the value nor the position.
        if (end_ - at_ < static_cast<std::ptrdiff_t>(sizeof(T))) return false;
        std::memcpy(&value, at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }

    bool String(std::wstring& text) {
        text.clear();
        // The terminating null is consumed but not stored, so the next read starts at the field
        // after the string.
        for (wchar_t c = 0; Get(c) && c != 0;) text.push_back(c);
        return at_ <= end_;
    }

    // A string, or 0xFFFF and an ordinal; the predefined control classes by their names.
    bool NameOrOrdinal(std::wstring& text) {
        WORD first = 0;
        if (!Get(first)) return false;
        if (first == 0xFFFF) {
            WORD ordinal = 0;
            if (!Get(ordinal)) return false;
            static const wchar_t* const kClasses[] = {L"Button", L"Edit", L"Static",
                                                     L"ListBox", L"ScrollBar", L"ComboBox"};
            // Ordinal 0x82 gives index 2, Static; one outside 0x80 to 0x85, such as 5, becomes
            // "#5".
            text = ordinal >= 0x80 && ordinal <= 0x85 ? kClasses[ordinal - 0x80]
                                                      : L"#" + std::to_wstring(ordinal);
            return true;
        }
        // The word was already the string's first character, or the null of an empty one, so step
        // back and let String read it again.
        at_ -= sizeof(WORD);
        return String(text);
    }

    // Each control starts on a DWORD boundary of the template.
    void Align() {
        while ((at_ - begin_) % 4 != 0) ++at_;
    }

    // Alignment is counted from here, not from the memory address.
    const BYTE* begin_;
    const BYTE* at_;
    const BYTE* end_;
};

class DialogTemplates : public ::testing::TestWithParam<DialogLayout> {
protected:
    static void SetUpTestSuite() {
        // Opened as data, the program is not run and its imports are not loaded. On failure
        // module_ stays null, which the test reports.
        module_ = LoadLibraryExW(g_program.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite() {
        if (module_ != nullptr) FreeLibrary(module_);
        module_ = nullptr;
    }

    static bool Load(int id, ParsedDialog& dialog) {
        // Type 5 is RT_DIALOG.
        HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
        HGLOBAL loaded = info ? LoadResource(module_, info) : nullptr;
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        if (bytes == nullptr) return false;
        // The bytes belong to the loaded module and need no freeing; they stay valid until
        // FreeLibrary.
        TemplateReader reader(static_cast<const BYTE*>(bytes), SizeofResource(module_, info));
        return reader.Read(dialog);
    }

    static HMODULE module_;
};

HMODULE DialogTemplates::module_ = nullptr;

TEST_P(DialogTemplates, MatchTheLayout) {
    const DialogLayout& layout = GetParam();
    ASSERT_NE(module_, nullptr) << "the program can be opened: " << std::string(g_program.begin(), g_program.end());
    ParsedDialog dialog{};
    // A missing resource, a plain template and a truncated one all end here.
    ASSERT_TRUE(Load(layout.id, dialog)) << "dialog " << layout.id << " is an extended template";

    EXPECT_EQ(dialog.style, layout.style);
    EXPECT_EQ(dialog.exStyle, layout.exStyle);
    EXPECT_EQ(dialog.cx, layout.cx);
    EXPECT_EQ(dialog.cy, layout.cy);
    EXPECT_EQ(dialog.caption, layout.caption);
    EXPECT_EQ(dialog.pointSize, 9);
    EXPECT_EQ(dialog.weight, 400);
    EXPECT_EQ(dialog.italic, 0);
    EXPECT_EQ(dialog.charset, 0);
    EXPECT_EQ(dialog.face, L"MS Shell Dlg");

    // Fatal, because the loop below indexes the parsed controls by the table's count.
    ASSERT_EQ(dialog.controls.size(), layout.controls.size());
    for (std::size_t k = 0; k < layout.controls.size(); ++k) {
        const ControlLayout& want = layout.controls[k];
        const ParsedControl& got = dialog.controls[k];
        SCOPED_TRACE("control " + std::to_string(k) + ", id " + std::to_string(want.id));
        EXPECT_EQ(got.id, want.id);
        // Window class names are case-insensitive, so a different spelling of the same class
        // passes.
        EXPECT_EQ(lstrcmpiW(got.className.c_str(), want.className), 0)
            << std::string(got.className.begin(), got.className.end());
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        // The exclusive or leaves just the bits that differ: 0x50020000 against 0x50000000 prints
        // 20000.
        EXPECT_EQ(got.style, want.style) << std::hex << (got.style ^ want.style) << " differ";
        EXPECT_EQ(got.exStyle, want.exStyle);
    }
}

INSTANTIATE_TEST_SUITE_P(Program, DialogTemplates, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<DialogLayout>& info) {
                             // Test names must be unique and free of punctuation, so two rows may
                             // not share an id.
                             return "Dialog" + std::to_string(info.param.id);
                         });

}  // namespace
}  // namespace corvale::ui

int wmain(int argc, wchar_t** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has taken its own flags out of argv, so the program's path is argv[1] even
    // when flags came before it.
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvale_dialog_templates_tests PROGRAM.exe\n");
        return 2;
    }
    corvale::ui::g_program = argv[1];
    // A Unix path names the file on Wine's drive Z:, which maps the Unix root.
    if (corvale::ui::g_program[0] == L'/') corvale::ui::g_program.insert(0, L"Z:");
    return RUN_ALL_TESTS();
}
