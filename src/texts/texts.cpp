/*
 * Builds on the two-argument LoadText: a shortcut for the current language, and the title, where
 * an empty piece adds nothing.
 */
#include "texts/texts.h"

#include "texts/text_ids.h"

namespace corvale {

std::wstring LoadText(int base) { return LoadText(base, CurrentLanguage()); }

std::wstring BuildTitle() {
    std::wstring title = LoadText(text::kTitleProduct);
    title += LoadText(text::kTitleMiddle);
    title += LoadText(text::kTitleEnd);
    return title;
}

}  // namespace corvale
