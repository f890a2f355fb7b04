#pragma once

#include <windows.h>

// A dialog built from a dialog template of the program, modal or modeless. Messages reach
// virtual members; what a member does not handle gets the system's default dialog handling.
namespace corvale::ui {

class Dialog {
public:
    explicit Dialog(int templateId);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    virtual ~Dialog();

    // Runs the dialog modally; IDOK, IDCANCEL or the value given to EndDialog, -1 when the
    // dialog cannot be created.
    INT_PTR DoModal(HWND parent);
    // Creates the dialog modeless; false when the window cannot be created.
    bool Create(HWND parent);
    // Destroys a modeless dialog's window; nothing when there is none.
    void DestroyWindow();

    HWND hwnd() const { return hwnd_; }
    HWND Item(int id) const;
    void SetItemText(int id, const wchar_t* text) const;
    void EnableItem(int id, bool enable) const;

    // Gives the dialog a look at a queued message before the dialog manager's keyboard
    // handling; true swallows it.
    virtual bool PreTranslateMessage(MSG& msg);

protected:
    // WM_INITDIALOG; true lets the system give the focus to the first tab stop.
    virtual bool OnInitDialog();
    // WM_COMMAND; true when handled. IDOK and IDCANCEL end a modal dialog by default.
    virtual bool OnCommand(int id, int code, HWND control);
    // Any other message; true when handled, with `result` as the message's result.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);
    // Called once the window is gone (WM_NCDESTROY).
    virtual void OnWindowGone();

    void EndDialog(INT_PTR result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    int templateId_;
    HWND hwnd_ = nullptr;
    bool modal_ = false;
};

// Centres `window` over `over`, or on the work area of its monitor, and keeps it wholly
// inside that monitor's work area.
void CentreOver(HWND window, HWND over);
inline void CentreOnScreen(HWND window) { CentreOver(window, nullptr); }

// The module whose resources the dialogs, texts and icons come from.
HINSTANCE ProgramInstance();

}  // namespace corvale::ui
