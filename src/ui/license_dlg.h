#pragma once

#include "ui/dialog.h"

// The terms-of-use dialog shown at every start: the terms in the user's language and two
// radio buttons; OK is enabled only while "accept" is chosen. DoModal gives IDOK only when
// the user accepted.
namespace corvale::ui {

class CLicenseDlg : public Dialog {
public:
    CLicenseDlg();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    void OnDpiChanged() override;

private:
    void LoadAgreementText();
    // The agreement text at the size its points have at the dialog's DPI.
    void ZoomAgreementText();
};

}  // namespace corvale::ui
