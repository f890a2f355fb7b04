/*
 * Looks a text up by number and language and converts it to UTF-8 before filling it; the values
 * themselves are not converted.
 */
#include "cli/wording.h"

#include "cli/utf8.h"
#include "texts/placeholders.h"
#include "texts/texts.h"

namespace corvale::cli {

std::string Text(int base, std::initializer_list<std::string> values, LanguageIndex language) {
    return FillPlaceholders(ToUtf8(LoadText(base, language)), std::vector<std::string>(values));
}

std::string Wording::In(LanguageIndex language) const {
    return FillPlaceholders(ToUtf8(LoadText(base, language)), values);
}

}  // namespace corvale::cli
