/*
 * Joins three separately loaded texts, in order, into the title.
 */
#include "app/texts.h"
#include "app/text_ids.h"

namespace corvale {

std::wstring BuildTitle() { return LoadText(text::kTitleProduct) + LoadText(text::kTitleMiddle) + LoadText(text::kTitleEnd); }

}  // namespace corvale
