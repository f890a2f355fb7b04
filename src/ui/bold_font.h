#pragma once

#include <windows.h>

// A bold copy of a control's font, for the alert texts: the control's weight plus 300.
namespace corvale::ui {

// The new font, owned by the caller; null when the control has no font or creation fails.
HFONT CreateBoldFontOf(HWND control);

// Alert texts are red.
inline constexpr COLORREF kAlertColour = RGB(255, 0, 0);

}  // namespace corvale::ui
