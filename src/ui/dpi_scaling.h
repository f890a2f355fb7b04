#pragma once

#include <windows.h>

// What a dialog needs to follow the DPI of the monitor it stands on: that DPI, the system's
// own scaling of dialogs switched off (the dialogs scale themselves, the same way on every
// Windows version and under Wine), and its controls' places scaled to a new DPI.
namespace corvale::ui {

// The DPI the system gives a program at start (the primary monitor's at sign-in): what
// GetDeviceCaps gives for the screen, whatever monitor a window stands on.
UINT SystemDpi();

// The DPI of the monitor `window` stands on; the system DPI where Windows knows no DPI per
// window (before Windows 10 version 1607).
UINT WindowDpi(HWND window);

// Keeps the system from resizing `dialog` and re-laying out and re-fonting its controls on
// a DPI change (Windows 10 version 1703 and later do that for per-monitor v2 dialogs); the
// dialog's own handling of WM_DPICHANGED does it instead.
void LeaveDpiChangesToDialog(HWND dialog);

// Moves and sizes every control of `dialog` for `toDpi`, from its place at `fromDpi`.
void ScaleControls(HWND dialog, UINT fromDpi, UINT toDpi);

// The font `font` describes, at the height it has at `fromDpi` scaled to `toDpi`; owned by
// the caller, null when it cannot be made.
HFONT CreateFontForDpi(HFONT font, UINT fromDpi, UINT toDpi);

}  // namespace corvale::ui
