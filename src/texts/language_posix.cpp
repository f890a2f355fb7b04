/*
 * Takes the language from the first locale variable that is set and not empty, else from the "C"
 * locale.
 */
#include <cstdlib>

#include "texts/language.h"

namespace corvale {

LanguageIndex UserLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return LanguageFromPosixLocale(value);
    }
    return LanguageFromPosixLocale("C");
}

}  // namespace corvale
