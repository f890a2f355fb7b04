#pragma once

#include <string>

#include "texts/language.h"

// The texts the user sees, in three languages, found by base number plus the current
// language's offset.
namespace corvale {

// Text `base` in the current language; empty when the number is not in the table.
std::wstring LoadText(int base);
// Text `base` in `language`, whatever the current one (scripts read English).
std::wstring LoadText(int base, LanguageIndex language);

// The program title: texts 502, 503 and 504 joined ("Corvale FW-Updater" in every language).
std::wstring BuildTitle();

}  // namespace corvale
