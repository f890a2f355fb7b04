#include <algorithm>
#include <iterator>

#include "texts/texts.h"

// The string table compiled in, for builds without Windows resources. The rows come from
// resources/texts.tsv, the same source as the Windows string table.
namespace corvale {
namespace {

struct TextRow {
    int base;
    const wchar_t* wording[kLanguageCount];  // in the columns' order
};

constexpr TextRow kTexts[] = {
#include "texts_table.inc"
};

constexpr bool SortedByBase() {
    for (std::size_t i = 1; i < std::size(kTexts); ++i) {
        if (kTexts[i - 1].base >= kTexts[i].base) return false;
    }
    return true;
}
static_assert(SortedByBase(), "texts.tsv must list each base number once, in rising order");

}  // namespace

std::wstring LoadText(int base, LanguageIndex language) {
    const auto row = std::lower_bound(std::begin(kTexts), std::end(kTexts), base,
                                      [](const TextRow& r, int b) { return r.base < b; });
    if (row == std::end(kTexts) || row->base != base) return {};
    return row->wording[ShownLanguage(language)];
}

}  // namespace corvale
