/*
 * Derives a heavier font from the one a control uses and leaves that font as it was.
 */
#include "ui/bold_font.h"

namespace corvale::ui {

HFONT CreateBoldFontOf(HWND control) {
    if (control == nullptr) return nullptr;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    if (font == nullptr) return nullptr;
    LOGFONTW description{};
    if (GetObjectW(font, sizeof(description), &description) != sizeof(description)) return nullptr;
    // Relative to the control's own weight: 400 becomes 700.
    description.lfWeight += 300;
    return CreateFontIndirectW(&description);
}

}  // namespace corvale::ui
