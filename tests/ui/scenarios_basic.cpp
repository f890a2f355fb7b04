// Scenarios that need no device: the agreement, the main window without a device, the
// keyboard, the about box, the single-instance rule, the languages, a missing package and a
// missing HID library.
#include "scenarios.h"

#include <cstdlib>

#include "scenario_steps.h"

namespace corvale::uitest {

namespace {

// How the user leaves the agreement without accepting it.
enum class Refusal { CancelButton, EscapeAfterAccepting, CloseBoxAfterAccepting };

bool RefuseAgreement(Scenario& s, Refusal how) {
    Program program;
    HWND agreement = StartToAgreement(s, program);
    if (agreement == nullptr) return false;

    // Behind the agreement the main window is inert and nothing has looked for the device.
    HWND main = FindDialog(program.Pid(), DialogKind::Main);
    s.Check(main != nullptr && !IsWindowEnabled(main), "the main window is disabled behind it");
    s.CheckText(ItemText(main, kStatusLine), L"", "status line before acceptance");

    Click(agreement, kAcceptRadio);
    s.Check(WaitUntil([&] { return ItemEnabled(agreement, kOkButton); }, kReactTime),
            "OK is enabled by the accept button");
    if (how == Refusal::CancelButton) {
        s.Shot(L"agreement-accepted");
        Click(agreement, kDeclineRadio);
        s.Check(WaitUntil([&] { return !ItemEnabled(agreement, kOkButton); }, kReactTime),
                "OK is disabled again by the decline button");
        Click(agreement, kCancelButton);
    } else if (how == Refusal::EscapeAfterAccepting) {
        PressKey(FocusOf(agreement), VK_ESCAPE);
    } else {
        PostMessageW(agreement, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    ExpectExit(s, program, 2);
    return !s.Failed();
}

bool AgreementCancel(Scenario& s) { return RefuseAgreement(s, Refusal::CancelButton); }
bool AgreementEscape(Scenario& s) { return RefuseAgreement(s, Refusal::EscapeAfterAccepting); }
bool AgreementCloseBox(Scenario& s) { return RefuseAgreement(s, Refusal::CloseBoxAfterAccepting); }

// The main window as it stands with no device: captions, status 4001 in red, Start disabled,
// the package's version in its cell. Enter does nothing; Escape ends with code 2.
bool NoDevice(Scenario& s) {
    Program program;
    HWND main = StartToMainWindow(s, program);
    if (main == nullptr) return false;

    s.CheckText(Text(main), L"Corvale FW-Updater", "main window title");
    s.CheckText(ItemText(main, 1000), s.T(604), "heading");
    s.CheckText(ItemText(main, 1019), s.T(605), "current version label");
    s.CheckText(ItemText(main, 1020), s.T(606), "updated version label");
    s.CheckText(ItemText(main, kStartButton), s.T(607), "Start caption");
    s.CheckText(ItemText(main, kCloseButton), s.T(601), "close button caption");
    if (!ExpectStatus(s, main, 4001)) return false;
    s.Check(!ItemEnabled(main, kStartButton), "Start is disabled without a device");
    s.Check(StatusTurnsRed(main), "the status line is red");
    s.Check(RedTextIsBold(GetDlgItem(main, kStatusLine)), "the status line is bold");
    s.Check(ItemVisible(main, kPackageCell) && !ItemText(main, kPackageCell).empty(),
            "the package's version is shown");
    s.Check(ItemVisible(main, kDeviceCell) && ItemText(main, kDeviceCell).empty(),
            "the device's cell is shown empty");
    s.Check(!ItemVisible(main, 1009) && !ItemVisible(main, 1010), "the cell templates are hidden");
    s.Shot(L"main-no-device");

    // Enter on the focused close button; the device report queued behind it shows that the
    // key has been handled by the time the status changes.
    HWND focus = FocusOf(main);
    s.Check(focus == GetDlgItem(main, kCloseButton), "the close button has the focus");
    PressKey(focus, VK_RETURN);
    PostMessageW(main, kDeviceStateMessage, 1, 0);
    // A device that is reported but cannot be opened still offers Start.
    ExpectStatus(s, main, 4000);
    s.Check(program.Running() && IsWindowEnabled(main), "Enter leaves the program running");
    s.Check(WaitUntil([&] { return ItemEnabled(main, kStartButton); }, kReactTime),
            "Start is enabled while a device is reported");
    PostMessageW(main, kDeviceStateMessage, 0, 0);
    ExpectStatus(s, main, 4001);
    s.Check(WaitUntil([&] { return !ItemEnabled(main, kStartButton); }, kReactTime),
            "Start is disabled again when the device leaves");

    PressKey(FocusOf(main), VK_ESCAPE);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

// The about box, opened as a user does: Alt+Space opens the system menu, its last entry is
// the about box. It opens over the main window: centred on it in the middle of the screen,
// and wholly on the screen when the main window stands at the screen's right edge. OK closes
// it the first time, Escape the second; then the close box ends the program.
bool About(Scenario& s) {
    Program program;
    HWND main = StartToMainWindow(s, program);
    if (main == nullptr) return false;
    const RECT work = WorkAreaOf(main);
    Keyboard keys;
    for (int opening = 0; opening < 2; ++opening) {
        RECT placed{};
        GetWindowRect(main, &placed);
        const int width = placed.right - placed.left;
        const int x = opening == 0 ? (work.left + work.right - width) / 2 : work.right - width + 8;
        SetWindowPos(main, nullptr, x, placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        HWND about = OpenAboutFromSystemMenu(s, keys, program, main);
        if (about == nullptr) return false;
        s.CheckText(Text(about), s.T(507), "about box title");
        s.CheckText(ItemText(about, kVersionLine), L"Corvale FW-Updater  Version 1.05",
                    "name and version line");
        s.CheckText(ItemText(about, kOkButton), s.T(599), "about box OK caption");
        RECT box{}, owner{};
        GetWindowRect(about, &box);
        GetWindowRect(main, &owner);
        s.Check(InsideOf(box, work), "the about box is wholly on the screen");
        if (opening == 0) {
            s.Check(std::abs((box.left + box.right) - (owner.left + owner.right)) <= 1 &&
                        std::abs((box.top + box.bottom) - (owner.top + owner.bottom)) <= 1,
                    "the about box is centred on the main window");
            s.Shot(L"about");
            s.Check(TypeKey(about, VK_RETURN), "Enter is typed");
        } else {
            s.Check(TypeKey(about, VK_ESCAPE), "Escape is typed");
        }
        s.Check(WaitUntil([&] { return FindDialog(program.Pid(), DialogKind::About) == nullptr; },
                          kReactTime),
                "the about box closes");
        s.Check(WaitUntil([&] { return IsWindowEnabled(main); }, kReactTime),
                "the main window is enabled again");
    }
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

// A second copy shows text 5000 and ends, while the first shows its agreement and later
// its main window; once the first has ended a new copy starts normally.
bool SecondCopyEnds(Scenario& s, Program& first) {
    Program second;
    if (!s.Check(second.Start(s.options().program), "the second copy starts")) return false;
    HWND box = ExpectMessageBox(s, second, 5000);
    if (box == nullptr) return false;
    s.Check(FindDialog(second.Pid(), DialogKind::Agreement) == nullptr &&
                FindDialog(second.Pid(), DialogKind::Main) == nullptr,
            "the second copy opens no window of its own");
    Click(box, kOkButton);
    ExpectExit(s, second, kStartupEndedExit);
    s.Check(first.Running(), "the first copy carries on");
    return !s.Failed();
}

bool SecondInstance(Scenario& s) {
    Program first;
    HWND agreement = StartToAgreement(s, first);
    if (agreement == nullptr || !SecondCopyEnds(s, first)) return false;
    s.Check(FindDialog(first.Pid(), DialogKind::Agreement) == agreement,
            "the first copy's agreement is still open");

    Click(agreement, kAcceptRadio);
    WaitUntil([&] { return ItemEnabled(agreement, kOkButton); }, kReactTime);
    Click(agreement, kOkButton);
    HWND main = nullptr;
    s.Check(WaitUntil([&] {
                main = FindDialog(first.Pid(), DialogKind::Main);
                return main != nullptr && IsWindowEnabled(main);
            }, kReactTime),
            "the first copy's main window opens");
    if (main == nullptr || !SecondCopyEnds(s, first)) return false;

    Click(main, kCloseButton);
    ExpectExit(s, first, 2);

    Program later;
    HWND laterAgreement = StartToAgreement(s, later);
    if (laterAgreement == nullptr) return false;
    Click(laterAgreement, kCancelButton);
    ExpectExit(s, later, 2);
    return !s.Failed();
}

// The texts of one language, checked against wordings written out here, independent of the
// program's own table.
struct Wording {
    Language language;
    const wchar_t* agreementTitle;   // 506
    const wchar_t* connectDevice;    // 4001
    const wchar_t* cancel;           // 601
    const wchar_t* agreementHeading; // first line of the agreement text
};

constexpr Wording kWordings[] = {
    {Language::English, L"Corvale Licensing Agreement", L"Connect Corvale to USB port.", L"Cancel",
     L"CORVALE FW-UPDATER TERMS OF USE"},
    {Language::Japanese, L"Corvale 使用許諾規約", L"USBポートにCorvaleを接続してください。",
     L"キャンセル", L"Corvale FW-Updater 使用許諾規約"},
    {Language::Chinese, L"Corvale 许可协议", L"将 Corvale 连接到 USB 端口。", L"取消",
     L"Corvale FW-Updater 使用条款"},
};

bool ShowsLanguage(Scenario& s) {
    const Wording* wording = nullptr;
    for (const Wording& w : kWordings) {
        if (w.language == s.options().language) wording = &w;
    }
    if (!s.Check(wording != nullptr, "a wording for the language")) return false;
    Program program;
    HWND agreement = StartToAgreement(s, program);
    if (agreement == nullptr) return false;
    s.CheckText(Text(agreement), wording->agreementTitle, "agreement title wording");
    const std::wstring terms = ItemText(agreement, kAgreementText);
    s.CheckText(terms.substr(0, terms.find_first_of(L"\r\n")), wording->agreementHeading,
                "the agreement's first line");
    s.Shot(s.options().language == Language::English    ? L"agreement-en"
           : s.options().language == Language::Japanese ? L"agreement-ja"
                                                        : L"agreement-zh");
    Click(agreement, kAcceptRadio);
    WaitUntil([&] { return ItemEnabled(agreement, kOkButton); }, kReactTime);
    Click(agreement, kOkButton);
    HWND main = nullptr;
    s.Check(WaitUntil([&] {
                main = FindDialog(program.Pid(), DialogKind::Main);
                return main != nullptr && IsWindowEnabled(main);
            }, kReactTime),
            "the main window opens");
    if (main == nullptr) return false;
    s.CheckText(Text(main), L"Corvale FW-Updater", "title in every language");
    s.CheckText(ItemText(main, kCloseButton), wording->cancel, "close button wording");
    if (!ExpectStatus(s, main, 4001)) return false;
    s.CheckText(ItemText(main, kStatusLine), wording->connectDevice, "status wording");
    // One-line labels show their whole text.
    for (const int label : {1000, 1019, 1020}) {
        char what[48];
        wsprintfA(what, "the text of label %d fits its width", label);
        s.Check(TextFitsWidth(GetDlgItem(main, label)), what);
    }
    s.Shot(s.options().language == Language::English    ? L"main-en"
           : s.options().language == Language::Japanese ? L"main-ja"
                                                        : L"main-zh");
    // Escape compares the button's caption with the texts of the same language.
    PressKey(FocusOf(main), VK_ESCAPE);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

// The display's scaling as Wine takes it (Control Panel\Desktop\LogPixels), read by each
// program as it starts; set for the programs started meanwhile, and put back when this goes.
class DisplayScaling {
public:
    explicit DisplayScaling(DWORD dpi) {
        DWORD size = sizeof(saved_);
        had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_DWORD, nullptr, &saved_, &size) ==
               ERROR_SUCCESS;
        set_ = RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &dpi, sizeof(dpi)) == ERROR_SUCCESS;
    }
    ~DisplayScaling() {
        if (had_) {
            RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &saved_, sizeof(saved_));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
        }
    }
    DisplayScaling(const DisplayScaling&) = delete;
    DisplayScaling& operator=(const DisplayScaling&) = delete;
    bool Set() const { return set_; }

private:
    static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
    static constexpr const wchar_t* kValue = L"LogPixels";
    DWORD saved_ = 0;
    bool had_ = false;
    bool set_ = false;
};

RECT Rect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

// At 150 % and 200 % scaling the agreement and the main window grow with their fonts: every
// one-line text is whole, and both windows are wholly on the 1280 x 800 screen.
bool ScaledDisplay(Scenario& s) {
    struct Scale {
        DWORD dpi;
        const wchar_t* agreementShot;
        const wchar_t* mainShot;
    };
    for (const Scale scale : {Scale{144, L"agreement-150", L"main-150"}, Scale{192, L"agreement-200", L"main-200"}}) {
        DisplayScaling scaling(scale.dpi);
        if (!s.Check(scaling.Set(), "the display's scaling is set")) return false;
        const int dpi = static_cast<int>(scale.dpi);
        // A radio button's circle and a push button's frame, at this scaling.
        const int radioMargin = MulDiv(20, dpi, 96), buttonMargin = MulDiv(6, dpi, 96);
        Program program;
        HWND agreement = StartToAgreement(s, program);
        if (agreement == nullptr) return false;
        s.Check(InsideOf(Rect(agreement), WorkAreaOf(agreement)), "the agreement is wholly on the screen");
        s.Check(TextFitsWidth(GetDlgItem(agreement, kAcceptRadio), dpi, radioMargin) &&
                    TextFitsWidth(GetDlgItem(agreement, kDeclineRadio), dpi, radioMargin),
                "the choices' texts are whole");
        s.Check(TextFitsWidth(GetDlgItem(agreement, kOkButton), dpi, buttonMargin) &&
                    TextFitsWidth(GetDlgItem(agreement, kCancelButton), dpi, buttonMargin),
                "the buttons' captions are whole");
        s.Shot(scale.agreementShot);
        HWND main = AcceptToMainWindow(s, program, agreement);
        if (main == nullptr || !ExpectStatus(s, main, 4001)) return false;
        s.Check(InsideOf(Rect(main), WorkAreaOf(main)), "the main window is wholly on the screen");
        for (const int label : {1000, 1019, 1020}) {
            char what[48];
            wsprintfA(what, "the text of label %d is whole", label);
            s.Check(TextFitsWidth(GetDlgItem(main, label), dpi), what);
        }
        s.Check(TextFitsWidth(GetDlgItem(main, kStartButton), dpi, buttonMargin) &&
                    TextFitsWidth(GetDlgItem(main, kCloseButton), dpi, buttonMargin),
                "the buttons' captions are whole");
        s.Shot(scale.mainShot);
        Click(main, kCloseButton);
        if (!ExpectExit(s, program, 2)) return false;
    }
    return !s.Failed();
}

// The place a window of `size` gets at the top left of the work area.
RECT AtTopLeft(HWND window, SIZE size) {
    const RECT work = WorkAreaOf(window);
    return RECT{work.left, work.top, work.left + size.cx, work.top + size.cy};
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Moved to a monitor of twice the DPI (the system's WM_DPICHANGED, sent from here: Wine sends
// none), the agreement and the main window take the place the system suggests and lay their
// texts out again at the new size: every one-line text whole, the red status line in its bold
// font made for the new DPI. The main window then goes back to the first DPI and its first
// place, where the status line is bold at the first size again.
bool DpiChange(Scenario& s) {
    HDC screen = GetDC(nullptr);
    const int first = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    const int second = 2 * first;
    const int radioMargin = MulDiv(20, second, 96), buttonMargin = MulDiv(6, second, 96);
    const auto twice = [](const RECT& r) { return SIZE{2 * (r.right - r.left), 2 * (r.bottom - r.top)}; };

    Program program;
    HWND agreement = StartToAgreement(s, program);
    if (agreement == nullptr) return false;
    const RECT agreementAt = AtTopLeft(agreement, twice(Rect(agreement)));
    if (!s.Check(SendDpiChange(agreement, second, agreementAt), "the agreement is told of the new DPI")) return false;
    s.Check(SameRect(Rect(agreement), agreementAt), "the agreement takes the suggested place");
    s.Check(TextFitsWidth(GetDlgItem(agreement, kAcceptRadio), second, radioMargin) &&
                TextFitsWidth(GetDlgItem(agreement, kDeclineRadio), second, radioMargin),
            "the choices' texts are whole at the new DPI");
    s.Check(TextFitsWidth(GetDlgItem(agreement, kOkButton), second, buttonMargin) &&
                TextFitsWidth(GetDlgItem(agreement, kCancelButton), second, buttonMargin),
            "the agreement's buttons' captions are whole at the new DPI");

    HWND main = AcceptToMainWindow(s, program, agreement);
    if (main == nullptr || !ExpectStatus(s, main, 4001) || !s.Check(StatusTurnsRed(main), "the status line is red")) {
        return false;
    }
    const RECT mainAt = Rect(main);
    struct Step {
        int dpi;
        RECT place;
        const wchar_t* shot;
    };
    for (const Step step : {Step{second, AtTopLeft(main, twice(mainAt)), L"main-dpi-changed"}, Step{first, mainAt, nullptr}}) {
        if (!s.Check(SendDpiChange(main, step.dpi, step.place), "the main window is told of the new DPI")) return false;
        s.Check(SameRect(Rect(main), step.place), "the main window takes the suggested place");
        for (const int label : {1000, 1019, 1020}) {
            char what[64];
            wsprintfA(what, "the text of label %d is whole at %d DPI", label, step.dpi);
            s.Check(TextFitsWidth(GetDlgItem(main, label), step.dpi), what);
        }
        const int margin = MulDiv(6, step.dpi, 96);
        s.Check(TextFitsWidth(GetDlgItem(main, kStartButton), step.dpi, margin) &&
                    TextFitsWidth(GetDlgItem(main, kCloseButton), step.dpi, margin),
                "the buttons' captions are whole");
        s.Check(RedTextIsAtDpi(GetDlgItem(main, kStatusLine), step.dpi, step.dpi == first ? second : first),
                "the red status line is drawn at the size of the DPI");
        if (step.dpi == first) s.Check(RedTextIsBold(GetDlgItem(main, kStatusLine)), "the status line is bold again");
        if (step.shot != nullptr) s.Shot(step.shot);
    }
    Click(main, kCloseButton);
    ExpectExit(s, program, 2);
    return !s.Failed();
}

// Start-up fails once the agreement is accepted: error box `text` over the main window, which
// stays disabled, then exit code 3.
bool StartupFails(Scenario& s, int text, const wchar_t* shot) {
    Program program;
    HWND agreement = StartToAgreement(s, program);
    if (agreement == nullptr) return false;
    Click(agreement, kAcceptRadio);
    WaitUntil([&] { return ItemEnabled(agreement, kOkButton); }, kReactTime);
    Click(agreement, kOkButton);
    HWND box = ExpectMessageBox(s, program, text);
    if (box == nullptr) return false;
    HWND main = FindDialog(program.Pid(), DialogKind::Main);
    s.Check(main != nullptr && !IsWindowEnabled(main), "the main window stays disabled");
    s.Shot(shot);
    Click(box, kOkButton);
    ExpectExit(s, program, 3);
    return !s.Failed();
}

// A program without its package: error box 5002.
bool NoPackage(Scenario& s) { return StartupFails(s, 5002, L"no-package"); }

// A system without a usable hid.dll (the test switches Wine's off): no device can ever be
// found, error box 5001.
bool NoHidLibrary(Scenario& s) { return StartupFails(s, 5001, L"no-hid-library"); }

}  // namespace

const NamedScenario kBasicScenarios[] = {
    {"agreement_cancel", AgreementCancel},
    {"agreement_escape", AgreementEscape},
    {"agreement_close_box", AgreementCloseBox},
    {"no_device", NoDevice},
    {"about", About},
    {"second_instance", SecondInstance},
    {"language", ShowsLanguage},
    {"no_package", NoPackage},
    {"no_hid_library", NoHidLibrary},
    {"scaled_display", ScaledDisplay},
    {"dpi_change", DpiChange},
};
const std::size_t kBasicScenarioCount = sizeof(kBasicScenarios) / sizeof(kBasicScenarios[0]);

}  // namespace corvale::uitest
