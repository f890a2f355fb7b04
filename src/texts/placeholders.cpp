/*
 * Both overloads run one template, which copies the pattern from left to right in a single pass
 * and puts values in as it meets their places.
 */
#include "texts/placeholders.h"

namespace corvale {

namespace {

template <class Char>
std::basic_string<Char> Fill(std::basic_string_view<Char> pattern, const std::vector<std::basic_string<Char>>& values) {
    std::basic_string<Char> out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // The test on i + 2 comes before the reads, so a pattern ending in "{1" is not read past
        // its end. That, "{0}" and "{10}" are copied as plain characters.
        if (pattern[i] == Char('{') && i + 2 < pattern.size() && pattern[i + 1] >= Char('1') &&
            pattern[i + 1] <= Char('9') && pattern[i + 2] == Char('}')) {
            const auto index = static_cast<std::size_t>(pattern[i + 1] - Char('1'));
            if (index < values.size()) {
                out += values[index];
                // The loop's own ++i steps over the third character.
                i += 2;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace

std::string FillPlaceholders(std::string_view pattern, const std::vector<std::string>& values) {
    return Fill(pattern, values);
}

std::wstring FillPlaceholders(std::wstring_view pattern, const std::vector<std::wstring>& values) {
    return Fill(pattern, values);
}

}  // namespace corvale
