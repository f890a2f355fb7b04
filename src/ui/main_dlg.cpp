#include "ui/main_dlg.h"

#include <shellapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "package/checked_package.h"
#include "package/embedded_package.h"
#include "texts/placeholders.h"
#include "texts/text_ids.h"
#include "texts/texts.h"
#include "ui/about_dlg.h"
#include "ui/bold_font.h"
#include "ui/dropped_file.h"
#include "ui/license_dlg.h"
#include "ui/resource_ids.h"
#include "connection/notification_relay.h"
#include "workflow/update_messages.h"

namespace corvale::ui {

namespace {

// Control ids of the cells; the fifth and sixth have none.
constexpr VersionCellRow::ControlIds kDeviceCellIds = {1011, 1012, 1015, 1017, 0, 0};
constexpr VersionCellRow::ControlIds kPackageCellIds = {1013, 1014, 1016, 1018, 0, 0};

// Moves the focus to the close button once the activation's own focus handling is done.
constexpr UINT WM_FOCUS_CLOSE_BUTTON = WM_APP + 0x100;
// Shows why an update failed and what to do next, once the result is drawn.
constexpr UINT WM_SHOW_NEXT_STEP = WM_APP + 0x101;

}  // namespace

CMainDlg::CMainDlg()
    : Dialog(IDD_MAIN), controller(static_cast<ControllerView&>(*this), &windowTarget) {
    appIcon = LoadIconW(ProgramInstance(), MAKEINTRESOURCEW(IDR_APP_ICON));
}

CMainDlg::~CMainDlg() {
    // WM_DESTROY tears the controller down while this view still stands; its threads post
    // to the window until the controller's destructor has waited for them.
    DestroyWindow();
    windowTarget.SetWindow(nullptr);
    if (boldFont != nullptr) DeleteObject(boldFont);
    if (bigIcon != nullptr) DestroyIcon(bigIcon);
    if (smallIcon != nullptr) DestroyIcon(smallIcon);
}

bool CMainDlg::OnInitDialog() {
    windowTarget.SetWindow(hwnd());
    // Registered before the watcher starts: with the window told of every HID interface
    // that comes or goes, the watcher's polls are only a safety net.
    hidNotification = HidNotification::Register(hwnd());
    controller.Watcher().SetChangesReportedByOwner(hidNotification != nullptr);
    controller.BeginStartup();
    SetUpWindow();

    // Visible but inert behind the agreement.
    EnableWindow(hwnd(), FALSE);
    ShowWindow(hwnd(), SW_SHOW);
    CentreOnScreen(hwnd());
    UpdateWindow(hwnd());

    CLicenseDlg agreement;
    if (agreement.DoModal(nullptr) != IDOK) {
        controller.DeclineAgreement();
        return false;
    }

    CreateVersionCells();
    ShowWaitCursor(true);
    const std::span<const std::uint8_t> package = EmbeddedPackage();
    const bool started =
        controller.FinishStartup(CheckedPackage::Check(std::vector<std::uint8_t>(package.begin(), package.end())));
    ShowWaitCursor(false);
    if (!started) return false;

    EnableWindow(hwnd(), TRUE);
    DragAcceptFiles(hwnd(), TRUE);
    return true;
}

bool CMainDlg::SetUpWindow() {
    if (HMENU systemMenu = GetSystemMenu(hwnd(), FALSE)) {
        const std::wstring about = LoadText(text::kAboutMenu);
        if (!about.empty()) {
            AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }

    bigIcon = static_cast<HICON>(LoadImageW(ProgramInstance(), MAKEINTRESOURCEW(IDR_APP_ICON),
                                            IMAGE_ICON, 48, 48, LR_DEFAULTCOLOR));
    smallIcon = static_cast<HICON>(LoadImageW(ProgramInstance(), MAKEINTRESOURCEW(IDR_APP_ICON),
                                              IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));

    SetWindowTextW(hwnd(), BuildTitle().c_str());
    SetItemText(IDC_HEADING, LoadText(text::kHeading).c_str());
    SetItemText(IDC_CURRENT_LABEL, LoadText(text::kCurrentVersion).c_str());
    SetItemText(IDC_UPDATED_LABEL, LoadText(text::kUpdatedVersion).c_str());
    SetItemText(IDC_START, LoadText(text::kStart).c_str());

    MakeBoldFont();
    // Enter never presses the close button: it is never the default button (see
    // SetDefaultButtonFor).
    SendMessageW(hwnd(), DM_SETDEFID, IDOK, 0);
    SetItemText(IDC_CLOSE, LoadText(text::kCancel).c_str());
    return true;
}

void CMainDlg::MakeBoldFont() {
    HFONT bold = CreateBoldFont(DialogFont());
    if (bold == nullptr) return;
    HFONT previous = std::exchange(boldFont, bold);
    HWND status = Item(IDC_STATUS);
    if (status != nullptr && controller.StatusIsAlert()) {
        SendMessageW(status, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont), TRUE);
    }
    if (previous != nullptr) DeleteObject(previous);
}

void CMainDlg::OnDpiChanged() { MakeBoldFont(); }

void CMainDlg::CreateVersionCells() {
    deviceCells.Create(hwnd(), IDC_DEVICE_TEMPLATE, kDeviceCellIds);
    packageCells.Create(hwnd(), IDC_PACKAGE_TEMPLATE, kPackageCellIds);
}

void CMainDlg::SetStatusText(int textBase) {
    HWND status = Item(IDC_STATUS);
    if (status == nullptr) return;
    // Alert texts: red (WM_CTLCOLORSTATIC) and bold.
    HFONT font = controller.StatusIsAlert() ? boldFont : DialogFont();
    if (font != nullptr) SendMessageW(status, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SetWindowTextW(status, LoadText(textBase).c_str());
}

void CMainDlg::EnableStart(bool enabled) { EnableItem(IDC_START, enabled); }

void CMainDlg::ShowPackageVersions() {
    const std::vector<std::wstring> texts = controller.PackageCellTexts();
    if (texts.empty() || !deviceCells.Exists() || !packageCells.Exists()) return;
    deviceCells.ShowAll(false);
    packageCells.ShowAll(false);
    ShowWindow(deviceCells.Cell(0), SW_SHOW);
    ShowWindow(packageCells.Cell(0), SW_SHOW);
    for (std::size_t k = 0; k < texts.size() && k < VersionCellRow::kCellCount; ++k) {
        if (HWND cell = packageCells.Cell(static_cast<int>(k))) SetWindowTextW(cell, texts[k].c_str());
    }
    InvalidateRect(hwnd(), nullptr, FALSE);
}

void CMainDlg::ShowDeviceVersion(bool) {
    const std::optional<std::wstring> text = controller.DeviceCell();
    if (text && deviceCells.Cell(0) != nullptr) SetWindowTextW(deviceCells.Cell(0), text->c_str());
}

MessageTarget* CMainDlg::OpenProgress() {
    if (!progressDialog.Create(hwnd())) return nullptr;
    progressTarget.SetWindow(progressDialog.hwnd());
    ShowWindow(progressDialog.hwnd(), SW_SHOW);
    CentreOver(progressDialog.hwnd(), hwnd());
    EnableWindow(hwnd(), FALSE);
    EnableItem(IDC_START, false);
    EnableItem(IDC_CLOSE, false);
    return &progressTarget;
}

void CMainDlg::CloseProgress() {
    progressTarget.SetWindow(nullptr);
    progressDialog.DestroyWindow();
    EnableWindow(hwnd(), TRUE);
    EnableStart(controller.CanStart());
    EnableItem(IDC_CLOSE, true);
}

void CMainDlg::ShowResult(int) {
    SetWindowPos(hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetStatusText(controller.StatusTextId());
    // The package cells that hold a version turn grey.
    const int images = static_cast<int>(std::min<std::size_t>(controller.PackageCellTexts().size(), VersionCellRow::kCellCount));
    for (int k = 0; k < images; ++k) {
        if (HWND cell = packageCells.Cell(k)) EnableWindow(cell, FALSE);
    }
    EnableStart(controller.CanStart());
    SetItemText(IDC_CLOSE, LoadText(text::kClose).c_str());
    MoveFocusToCloseButton();
    // Outside the controller's call: the box runs a message loop of its own.
    if (controller.Ending().nextStepText != 0) PostMessageW(hwnd(), WM_SHOW_NEXT_STEP, 0, 0);
}

void CMainDlg::ShowNextStep() {
    const UpdateEnding& ending = controller.Ending();
    if (ending.nextStepText == 0) return;
    std::wstring text = LoadText(text::kUpdateFailed);
    if (ending.problemText != 0) text += L"\r\n\r\n" + FillPlaceholders(LoadText(ending.problemText), ending.problemValues);
    text += L"\r\n\r\n" + LoadText(ending.nextStepText);
    MessageBoxW(hwnd(), text.c_str(), BuildTitle().c_str(), MB_ICONWARNING | MB_OK);
}

bool CMainDlg::AskNoUpdate() {
    return MessageBoxW(hwnd(), LoadText(text::kNoUpdateNeeded).c_str(), BuildTitle().c_str(),
                       MB_ICONINFORMATION | MB_OKCANCEL) == IDOK;
}

void CMainDlg::ShowErrorBox(int textBase) {
    MessageBoxW(hwnd(), LoadText(textBase).c_str(), BuildTitle().c_str(), MB_ICONERROR | MB_OK);
}

void CMainDlg::Quit(int exitCode) { PostQuitMessage(exitCode); }

void CMainDlg::ShowWaitCursor(bool waiting) {
    if (waiting) {
        cursorBeforeWait = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    } else {
        SetCursor(cursorBeforeWait ? cursorBeforeWait : LoadCursorW(nullptr, IDC_ARROW));
        cursorBeforeWait = nullptr;
    }
}

void CMainDlg::HoldSession(bool held) {
    if (held) {
        // Shown by Windows when the user signs out or shuts down meanwhile.
        ShutdownBlockReasonCreate(hwnd(), LoadText(text::kDoNotDisconnect).c_str());
        keepAwake.Hold(LoadText(text::kDoNotDisconnect));
    } else {
        keepAwake.Release();
        ShutdownBlockReasonDestroy(hwnd());
    }
}

void CMainDlg::MoveFocusToCloseButton() {
    if (HWND close = Item(IDC_CLOSE)) {
        SendMessageW(hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(close), TRUE);
    }
}

void CMainDlg::SetDefaultButtonFor(int focusedButton) {
    // The dialog manager sends Enter to the default button, or as IDOK when there is none;
    // IDOK names no control here and does nothing.
    SendMessageW(hwnd(), DM_SETDEFID, focusedButton == IDC_START ? IDC_START : IDOK, 0);
}

void CMainDlg::MoveFocus(WPARAM target, LPARAM byHandle) {
    HWND next = LOWORD(byHandle) ? reinterpret_cast<HWND>(target)
                                 : GetNextDlgTabItem(hwnd(), GetFocus(), target != 0 ? TRUE : FALSE);
    if (next != nullptr) SetFocus(next);
}

bool CMainDlg::OnCommand(int id, int code, HWND control) {
    switch (id) {
    case IDOK:
        return true;
    case IDCANCEL:
        OnEscape();
        return true;
    case IDC_START:
        if (code == BN_CLICKED) controller.OnStart();
        if (code == BN_SETFOCUS) SetDefaultButtonFor(id);
        return true;
    case IDC_CLOSE:
        if (code == BN_CLICKED) controller.OnCloseCommand();
        if (code == BN_SETFOCUS) SetDefaultButtonFor(id);
        return true;
    default:
        return Dialog::OnCommand(id, code, control);
    }
}

void CMainDlg::OnEscape() {
    // Escape closes only while the button offers closing ("Cancel" or "Close").
    wchar_t caption[64] = {};
    if (HWND close = Item(IDC_CLOSE)) GetWindowTextW(close, caption, 64);
    if (lstrcmpiW(caption, LoadText(text::kClose).c_str()) == 0 ||
        lstrcmpiW(caption, LoadText(text::kCancel).c_str()) == 0) {
        controller.OnCloseCommand();
    }
}

void CMainDlg::OnDeviceStateMessage(int state) {
    if (GetFocus() != nullptr) {
        MoveFocusToCloseButton();
    } else {
        focusPending = true;
    }
    controller.OnDeviceState(state);
}

void CMainDlg::OnDropFiles(HDROP drop) {
    const std::wstring path = DroppedPath(drop);
    DragFinish(drop);
    if (path.empty()) return;
    std::optional<std::vector<std::uint8_t>> bytes = ReadDroppedFile(path.c_str());
    if (!bytes) {
        ShowErrorBox(text::kCannotFormatFirmware);
    } else {
        controller.ReplacePackage(CheckedPackage::Check(std::move(*bytes)));
    }
    EnableStart(controller.CanStart());
}

bool CMainDlg::OnPaintIconic() {
    if (!IsIconic(hwnd())) return false;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd(), &paint);
    SendMessageW(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(hwnd(), &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, appIcon);
    EndPaint(hwnd(), &paint);
    return true;
}

bool CMainDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    switch (message) {
    case WM_DEVICE_STATE:
        OnDeviceStateMessage(static_cast<int>(wParam));
        result = 0;
        return true;
    case WM_UPDATE_DONE:
        controller.OnUpdateDone(static_cast<int>(wParam));
        result = 0;
        return true;
    case WM_DEVICE_NOTIFY:
        result = 0;
        return true;
    case WM_DEVICECHANGE:
        // For each HID interface that arrives or leaves (the registration), and to every
        // top-level window when devices come or go (DBT_DEVNODES_CHANGED): the watcher looks
        // at once instead of at its next poll.
        controller.Watcher().PollNow();
        result = TRUE;
        return true;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
            CAboutDlg about;
            about.DoModal(hwnd());
            return true;
        }
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            controller.OnSystemClose();
            return true;
        }
        return false;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && focusPending) {
            PostMessageW(hwnd(), WM_FOCUS_CLOSE_BUTTON, 0, 0);
        }
        focusPending = false;
        return false;
    case WM_FOCUS_CLOSE_BUTTON:
        MoveFocusToCloseButton();
        return true;
    case WM_NEXTDLGCTL:
        // Instead of the dialog manager, which would make a focused close button the default
        // button, so that Enter would press it.
        MoveFocus(wParam, lParam);
        result = 0;
        return true;
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        result = 0;
        return true;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == Item(IDC_STATUS) && controller.StatusIsAlert()) {
            result = DefWindowProcW(hwnd(), message, wParam, lParam);
            SetTextColor(reinterpret_cast<HDC>(wParam), kAlertColour);
            return true;
        }
        return false;
    case WM_PAINT:
        return OnPaintIconic();
    case WM_QUERYDRAGICON:
        result = reinterpret_cast<INT_PTR>(appIcon);
        return true;
    case WM_QUERYENDSESSION:
        // A session that ended now would leave the device half-written.
        result = controller.MayEndSession() ? TRUE : FALSE;
        return true;
    case WM_ENDSESSION:
        // The session ends all the same (forced): Windows ends the program on return. The link
        // and the device's lock go first; a device in update mode waits there for the next run.
        if (wParam) controller.Teardown();
        result = 0;
        return true;
    case WM_POWERBROADCAST:
        // Sleep the user asked for (the lid, the power button) came during the update: the
        // device was reset with the machine, and the update ends now rather than waits.
        if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) controller.OnResume();
        result = TRUE;
        return true;
    case WM_SHOW_NEXT_STEP:
        ShowNextStep();
        return true;
    case WM_DESTROY:
        hidNotification.reset();
        controller.Teardown();
        progressTarget.SetWindow(nullptr);
        return false;
    default:
        return false;
    }
}

}  // namespace corvale::ui
