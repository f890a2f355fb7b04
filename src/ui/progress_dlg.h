#pragma once

#include "ui/dialog.h"
#include "workflow/update_messages.h"

// The modeless window shown while the firmware is written: a red, bold warning not to
// unplug the device and a bar from 0 to 100 moved by WM_UPDATE_PROGRESS. Neither the
// keyboard nor a close box can close it; its owner destroys it.
namespace corvale::ui {

class CFirmUpProgressDlg : public Dialog {
public:
    CFirmUpProgressDlg();
    ~CFirmUpProgressDlg() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void OnDpiChanged() override;

private:
    // The warning's bold font, made from the dialog font at the dialog's DPI.
    void ApplyWarningFont();

    HFONT warningFont = nullptr;
};

}  // namespace corvale::ui
