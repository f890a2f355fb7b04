#pragma once

#include <windows.h>

// A bold copy of a dialog's font, for the alert texts: the font's weight plus 300.
namespace corvale::ui {

// The new font, owned by the caller; null when there is no font or creation fails.
HFONT CreateBoldFont(HFONT font);

// Alert texts are red.
inline constexpr COLORREF kAlertColour = RGB(255, 0, 0);

}  // namespace corvale::ui
