/*
 * Chooses the program's language from the Windows user's default locale.
 */
#include <windows.h>

#include "app/language.h"

namespace corvale {

LanguageIndex UserLanguage() { return LanguageFromLocale(GetUserDefaultLCID()); }

}  // namespace corvale
