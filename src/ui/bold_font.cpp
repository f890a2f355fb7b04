#include "ui/bold_font.h"

namespace corvale::ui {

HFONT CreateBoldFont(HFONT font) {
    if (font == nullptr) return nullptr;
    LOGFONTW description{};
    if (GetObjectW(font, sizeof(description), &description) != sizeof(description)) return nullptr;
    description.lfWeight += 300;
    return CreateFontIndirectW(&description);
}

}  // namespace corvale::ui
