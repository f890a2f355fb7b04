#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "texts/text_ids.h"

// The user-interface language: chosen once at start-up from the user's locale, then read by
// every text lookup.
namespace corvale {

// A place in the languages, which are the text columns of resources/texts.tsv in their order
// (text::kLanguageTags); kLanguageOther for a locale that none of them is for, which is shown
// the first column's texts (English).
using LanguageIndex = int;
inline constexpr LanguageIndex kLanguageCount = static_cast<LanguageIndex>(std::size(text::kLanguageTags));
inline constexpr LanguageIndex kLanguageEnglish = 0;
inline constexpr LanguageIndex kLanguageOther = kLanguageCount;

// The place of the language tagged `tag` ("ja"); kLanguageOther when no column has it.
constexpr LanguageIndex LanguageOfTag(std::string_view tag) {
    for (LanguageIndex language = 0; language < kLanguageCount; ++language) {
        if (tag == text::kLanguageTags[language]) return language;
    }
    return kLanguageOther;
}

// A column's place, or 0 (the first column's) for any other value.
constexpr LanguageIndex ShownLanguage(LanguageIndex language) {
    return language >= 0 && language < kLanguageCount ? language : kLanguageEnglish;
}

// From a Windows locale identifier (LCID), by the locale rules: English whatever the
// sublanguage, Japanese, Chinese of the PRC; other Chinese and everything else kLanguageOther.
LanguageIndex LanguageFromLocale(std::uint32_t lcid);

// The same rules for a POSIX locale name such as "ja_JP.UTF-8" or "zh_CN.GB18030".
LanguageIndex LanguageFromPosixLocale(std::string_view name);

// The user's language: GetUserDefaultLCID on Windows, else LC_ALL, LC_MESSAGES or LANG (the
// first one set).
LanguageIndex UserLanguage();

// What the string table adds to a text's base number for this language: 10000 for each
// place; 0 for kLanguageOther.
int LanguageOffset(LanguageIndex language);

// The process-wide language; English until start-up sets it.
void SetLanguage(LanguageIndex language);
LanguageIndex CurrentLanguage();

}  // namespace corvale
