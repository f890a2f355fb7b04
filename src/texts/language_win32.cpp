/*
 * Picks the language of the texts from the Windows user's default locale.
 */
#include <windows.h>

#include "texts/language.h"

namespace corvale {

LanguageIndex UserLanguage() { return LanguageFromLocale(GetUserDefaultLCID()); }

}  // namespace corvale
