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

    bool PreTranslateMessage(MSG& msg) override;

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

private:
    void CreateVersionCells();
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
    HFONT normalFont = nullptr;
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
