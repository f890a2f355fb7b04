#pragma once

#include <cstdint>
#include <string_view>

// The user-interface language: chosen once at start-up from the user's locale, then read by
// every text lookup.
namespace corvale {

// 0 English, 1 Japanese, 2 Simplified Chinese, 3 any other locale (shows English).
using LanguageIndex = int;
inline constexpr LanguageIndex kLanguageEnglish = 0;
inline constexpr LanguageIndex kLanguageJapanese = 1;
inline constexpr LanguageIndex kLanguageChinese = 2;
inline constexpr LanguageIndex kLanguageOther = 3;

// From a Windows locale identifier (LCID): English 0 whatever the sublanguage, Japanese 1,
// Chinese of the PRC 2, other Chinese and everything else 3.
LanguageIndex LanguageFromLocale(std::uint32_t lcid);

// The same rule for a POSIX locale name such as "ja_JP.UTF-8" or "zh_CN.GB18030".
LanguageIndex LanguageFromPosixLocale(std::string_view name);

// The user's language: GetUserDefaultLCID on Windows, else LC_ALL, LC_MESSAGES or LANG (the
// first one set).
LanguageIndex UserLanguage();

// What the string table adds to a text's base number for this language.
int LanguageOffset(LanguageIndex language);

// The process-wide language; English until start-up sets it.
void SetLanguage(LanguageIndex language);
LanguageIndex CurrentLanguage();

}  // namespace corvale
