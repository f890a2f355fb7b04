#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "texts/language.h"

// The table's texts as the terminal prints them (UTF-8), with their {1}, {2}... filled in.
namespace corvale::cli {

// Text `base` in `language` (the user's, unless scripts want English), filled with `values`.
std::string Text(int base, std::initializer_list<std::string> values = {},
                 LanguageIndex language = CurrentLanguage());

// A text and its values, kept apart so that one message is shown in the user's language and
// handed to scripts in English.
struct Wording {
    Wording() = default;
    Wording(int text, std::vector<std::string> filling = {}) : base(text), values(std::move(filling)) {}

    int base = 0;  // 0: no message
    std::vector<std::string> values;

    bool empty() const { return base == 0; }
    std::string In(LanguageIndex language) const;
    std::string Shown() const { return In(CurrentLanguage()); }
    std::string English() const { return In(kLanguageEnglish); }
};

}  // namespace corvale::cli
