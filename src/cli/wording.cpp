#include "cli/wording.h"

#include "cli/utf8.h"
#include "texts/texts.h"

namespace corvale::cli {

std::string FillPlaceholders(std::string_view pattern, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
            pattern[i + 2] == '}') {
            const auto index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < values.size()) {
                out += values[index];
                i += 2;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

std::string Text(int base, std::initializer_list<std::string> values, LanguageIndex language) {
    return FillPlaceholders(ToUtf8(LoadText(base, language)), std::vector<std::string>(values));
}

std::string Wording::In(LanguageIndex language) const {
    return FillPlaceholders(ToUtf8(LoadText(base, language)), values);
}

}  // namespace corvale::cli
