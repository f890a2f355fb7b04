#pragma once

#include <windows.h>

// A dialog built from a dialog template of the program, modal or modeless. Messages reach
// virtual members; what a member does not handle gets the system's default dialog handling.
// Moved to a monitor of another DPI (WM_DPICHANGED), the dialog takes the size the system
// suggests, scales its controls' places and makes its font again at the new DPI.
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

protected:
    // The font of the dialog's controls at the DPI the dialog stands at.
    HFONT DialogFont() const { return font_; }
    UINT Dpi() const { return dpi_; }

    // WM_INITDIALOG; true lets the system give the focus to the first tab stop.
    virtual bool OnInitDialog();
    // WM_COMMAND; true when handled. IDOK and IDCANCEL end a modal dialog by default.
    virtual bool OnCommand(int id, int code, HWND control);
    // Any other message; true when handled, with `result` as the message's result.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);
    // Called once the window is gone (WM_NCDESTROY).
    virtual void OnWindowGone();
    // After a DPI change has laid the dialog out again and given the controls that had the
    // dialog font the new DialogFont(): fonts of the dialog's own are to be made again.
    virtual void OnDpiChanged();

    void EndDialog(INT_PTR result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void TakeDpi(UINT dpi, const RECT& suggested);
    void ReleaseOwnFont();

    int templateId_;
    HWND hwnd_ = nullptr;
    bool modal_ = false;
    // The font the dialog manager made from the template, and the DPI it was made for.
    HFONT templateFont_ = nullptr;
    UINT templateDpi_ = 0;
    HFONT font_ = nullptr;
    // The font made for another DPI than the template's; null while there is none.
    HFONT ownFont_ = nullptr;
    UINT dpi_ = 0;
};

// Centres `window` over `over`, or on the work area of its monitor, and keeps it wholly
// inside that monitor's work area.
void CentreOver(HWND window, HWND over);
inline void CentreOnScreen(HWND window) { CentreOver(window, nullptr); }

// The module whose resources the dialogs, texts and icons come from.
HINSTANCE ProgramInstance();

}  // namespace corvale::ui
