#pragma once

#include "texts/language.h"

// The languages the tests speak of by name, found by their tags in texts.tsv's header.
namespace corvale {

inline constexpr LanguageIndex kLanguageJapanese = LanguageOfTag("ja");
inline constexpr LanguageIndex kLanguageChinese = LanguageOfTag("zh");
static_assert(kLanguageJapanese != kLanguageOther && kLanguageChinese != kLanguageOther);

}  // namespace corvale
