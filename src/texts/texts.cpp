#include "texts/texts.h"
#include "texts/text_ids.h"

namespace corvale {

std::wstring BuildTitle() { return LoadText(text::kTitleProduct) + LoadText(text::kTitleMiddle) + LoadText(text::kTitleEnd); }

}  // namespace corvale
