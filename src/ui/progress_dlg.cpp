/*
 * Fills and updates the progress window that CMainDlg opens and closes. OnInitDialog sets texts
 * and bar range, then has ApplyWarningFont embolden the warning; OnDpiChanged repeats that step.
 * WM_UPDATE_PROGRESS carries the bar's new position in wParam.
 */
#include "ui/progress_dlg.h"

#include <commctrl.h>

#include "texts/text_ids.h"
#include "texts/texts.h"
#include "base/message_target.h"
#include "ui/bold_font.h"
#include "ui/resource_ids.h"
#include "workflow/update_messages.h"

namespace corvale::ui {

CFirmUpProgressDlg::CFirmUpProgressDlg() : Dialog(IDD_PROGRESS) {}

CFirmUpProgressDlg::~CFirmUpProgressDlg() {
    // The window goes first, as its warning control uses the font until then.
    DestroyWindow();
    if (warningFont != nullptr) DeleteObject(warningFont);
}

bool CFirmUpProgressDlg::OnInitDialog() {
    SetWindowTextW(hwnd(), LoadText(text::kProgressCaption).c_str());
    SetItemText(IDC_STATUS, LoadText(text::kDoNotDisconnect).c_str());
    // Low word minimum, high word maximum: position 25 fills a quarter of the bar.
    SendMessageW(Item(IDC_PROGRESS_BAR), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    ApplyWarningFont();
    return true;
}

void CFirmUpProgressDlg::ApplyWarningFont() {
    HWND warning = Item(IDC_STATUS);
    HFONT bold = warning != nullptr ? CreateBoldFont(DialogFont()) : nullptr;
    // On failure the control keeps its present font, so warningFont must stay alive too.
    if (bold == nullptr) return;
    SendMessageW(warning, WM_SETFONT, reinterpret_cast<WPARAM>(bold), TRUE);
    // The warning no longer uses the font of the previous window or DPI.
    if (warningFont != nullptr) DeleteObject(warningFont);
    warningFont = bold;
}

void CFirmUpProgressDlg::OnDpiChanged() { ApplyWarningFont(); }

bool CFirmUpProgressDlg::OnCommand(int id, int code, HWND control) {
    // Enter and Escape must not close the window while the firmware is written.
    if (id == IDOK || id == IDCANCEL) return true;
    return Dialog::OnCommand(id, code, control);
}

bool CFirmUpProgressDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    if (message == WM_UPDATE_PROGRESS) {
        SendMessageW(Item(IDC_PROGRESS_BAR), PBM_SETPOS, wParam, 0);
        result = 0;
        return true;
    }
    if (message == WM_CTLCOLORSTATIC &&
        reinterpret_cast<HWND>(lParam) == Item(IDC_STATUS)) {
        // The default handling comes first: it sets the DC's colours and returns the background
        // brush, so a text colour set earlier would be overwritten.
        result = DefWindowProcW(hwnd(), message, wParam, lParam);
        SetTextColor(reinterpret_cast<HDC>(wParam), kAlertColour);
        return true;
    }
    return false;
}

}  // namespace corvale::ui
