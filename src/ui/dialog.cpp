#include "ui/dialog.h"

#include "ui/dpi_scaling.h"

namespace corvale::ui {

namespace {

// Messages whose result a dialog procedure returns directly instead of through
// DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
        return true;
    default:
        return false;
    }
}

}  // namespace

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

void CentreOver(HWND window, HWND over) {
    // The work area of the monitor the user looks at: the owner's, else the window's own.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(over != nullptr ? over : window,
                                           MONITOR_DEFAULTTONEAREST),
                         &monitor)) {
        // Without monitor information, the primary monitor's work area has to do.
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &monitor.rcWork, 0);
    }
    const RECT work = monitor.rcWork;
    RECT area = work;
    if (over != nullptr) GetWindowRect(over, &area);
    RECT own{};
    GetWindowRect(window, &own);
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    // With an owner from 100 to 500 and a window 300 wide, x is 100 + (400 - 300) / 2 = 150.
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    // Fully visible, whatever the owner's place: the right and bottom edges first, so that a
    // window larger than the work area keeps its caption and left edge on it.
    if (x > work.right - width) x = work.right - width;
    if (x < work.left) x = work.left;
    if (y > work.bottom - height) y = work.bottom - height;
    if (y < work.top) y = work.top;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Dialog::Dialog(int templateId) : templateId_(templateId) {}

Dialog::~Dialog() {
    DestroyWindow();
    ReleaseOwnFont();
}

INT_PTR Dialog::DoModal(HWND parent) {
    // One object serves one window at a time; a second call gives the same -1 as a failed
    // creation.
    if (hwnd_ != nullptr) return -1;
    modal_ = true;
    INT_PTR result = DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(templateId_), parent,
                                     DialogProc, reinterpret_cast<LPARAM>(this));
    modal_ = false;
    return result;
}

bool Dialog::Create(HWND parent) {
    if (hwnd_ != nullptr) return false;
    modal_ = false;
    HWND created = CreateDialogParamW(ProgramInstance(), MAKEINTRESOURCEW(templateId_), parent,
                                      DialogProc, reinterpret_cast<LPARAM>(this));
    return created != nullptr;
}

void Dialog::DestroyWindow() {
    // A modal window is left alone: it must end through EndDialog, which makes DialogBoxParamW
    // return.
    if (hwnd_ != nullptr && !modal_) ::DestroyWindow(hwnd_);
}

HWND Dialog::Item(int id) const { return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr; }

void Dialog::SetItemText(int id, const wchar_t* text) const {
    if (HWND item = Item(id)) SetWindowTextW(item, text);
}

void Dialog::EnableItem(int id, bool enable) const {
    if (HWND item = Item(id)) EnableWindow(item, enable ? TRUE : FALSE);
}

bool Dialog::OnInitDialog() { return true; }

bool Dialog::OnCommand(int id, int, HWND) {
    // In a modeless dialog these ids fall through as not handled, and the window stays open.
    if (modal_ && (id == IDOK || id == IDCANCEL)) {
        EndDialog(id);
        return true;
    }
    return false;
}

bool Dialog::OnMessage(UINT, WPARAM, LPARAM, INT_PTR&) { return false; }

void Dialog::OnWindowGone() {}

void Dialog::OnDpiChanged() {}

void Dialog::ReleaseOwnFont() {
    if (ownFont_ != nullptr) DeleteObject(ownFont_);
    ownFont_ = nullptr;
}

void Dialog::TakeDpi(UINT dpi, const RECT& suggested) {
    if (dpi == 0) return;
    ScaleControls(hwnd_, dpi_, dpi);
    // Made from the template's font each time, so that moving back and forth adds no
    // rounding.
    HFONT font = dpi == templateDpi_ ? templateFont_ : CreateFontForDpi(templateFont_, templateDpi_, dpi);
    HFONT previousOwn = ownFont_;
    if (font != nullptr && font != font_) {
        for (HWND control = GetWindow(hwnd_, GW_CHILD); control != nullptr;
             control = GetWindow(control, GW_HWNDNEXT)) {
            if (reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)) == font_) {
                SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            }
        }
        font_ = font;
        ownFont_ = font == templateFont_ ? nullptr : font;
    }
    dpi_ = dpi;
    OnDpiChanged();
    // No control uses the font made for the previous DPI any more.
    if (previousOwn != nullptr && previousOwn != ownFont_) DeleteObject(previousOwn);
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void Dialog::EndDialog(INT_PTR result) {
    if (hwnd_ != nullptr && modal_) ::EndDialog(hwnd_, result);
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
    } else {
        self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    // Messages that come before WM_INITDIALOG (WM_SETFONT and the like) get the defaults.
    if (self == nullptr) return FALSE;
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->hwnd_ = nullptr;
        self->ReleaseOwnFont();
        self->OnWindowGone();
        return FALSE;
    }
    return self->Dispatch(message, wParam, lParam);
}

INT_PTR Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        LeaveDpiChangesToDialog(hwnd_);
        templateFont_ = font_ = reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0));
        templateDpi_ = dpi_ = WindowDpi(hwnd_);
        return OnInitDialog() ? TRUE : FALSE;
    }
    if (message == WM_DPICHANGED) {
        // HIWORD holds the same DPI for the other axis.
        TakeDpi(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        return OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)) ? TRUE
                                                                                          : FALSE;
    }
    INT_PTR result = 0;
    if (!OnMessage(message, wParam, lParam, result)) return FALSE;
    if (ReturnsResultDirectly(message)) return result;
    SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
    return TRUE;
}

}  // namespace corvale::ui
