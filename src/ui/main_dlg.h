#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/keep_awake_win32.h"
#include "ui/dialog.h"
#include "ui/hid_notification_win32.h"
#include "ui/progress_dlg.h"
#include "ui/version_cells.h"
#include "ui/window_target.h"
#include "workflow/controller_view.h"
#include "workflow/update_controller.h"

// The program's main window. The update controller decides what happens; this dialog draws
// what the controller asks for, turns window messages into controller events, and adds what
// only a window has: the agreement at start-up, the about box in the system menu, the
// keyboard rules, the status line's alert style and dropped package files.
namespace corvale::ui {

class CMainDlg : public Dialog, public ControllerView {
public:
    CMainDlg();
    ~CMainDlg() override;

    // ControllerView
    void SetStatusText(int textBase) override;
    void EnableStart(bool enabled) override;
    void ShowPackageVersions() override;
    void ShowDeviceVersion(bool clear) override;
    MessageTarget* OpenProgress() override;
    void CloseProgress() override;
    void ShowResult(int result) override;
    bool AskNoUpdate() override;
    void ShowErrorBox(int textBase) override;
    void Quit(int exitCode) override;
    void ShowWaitCursor(bool waiting) override;
    void HoldSession(bool held) override;

    virtual bool SetUpWindow();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void OnDpiChanged() override;

private:
    // The status line's alert font, made from the dialog font at the dialog's DPI.
    void MakeBoldFont();
    void CreateVersionCells();
    // Enter presses the focused button only when it is Start: Start becomes the default
    // button while it has the focus, and otherwise no button is.
    void SetDefaultButtonFor(int focusedButton);
    // WM_NEXTDLGCTL: the focus to the control `target` names (by handle when `byHandle`),
    // or to the next or previous tab stop.
    void MoveFocus(WPARAM target, LPARAM byHandle);
    void OnEscape();
    void OnDeviceStateMessage(int state);
    void OnDropFiles(HDROP drop);
    void MoveFocusToCloseButton();
    // After a failure: a box with the reason and the next step.
    void ShowNextStep();
    bool OnPaintIconic();

    HICON appIcon = nullptr;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    HFONT boldFont = nullptr;
    KeepAwake keepAwake;
    WindowTarget windowTarget;
    WindowTarget progressTarget;
    CFirmUpProgressDlg progressDialog;
    UpdateController controller;
    // Tells the watcher of HID interfaces that come and go; null where the system will not.
    std::unique_ptr<HidNotification> hidNotification;
    VersionCellRow deviceCells;
    VersionCellRow packageCells;
    bool focusPending = false;
    HCURSOR cursorBeforeWait = nullptr;
};

// The dialog start-up creates.
class CUpdaterDlg : public CMainDlg {};

}  // namespace corvale::ui
