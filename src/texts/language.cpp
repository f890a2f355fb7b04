#include "texts/language.h"

#include <atomic>

namespace corvale {
namespace {

constexpr int kAnySublanguage = -1;

// The locales that show a language, one line each; a locale no line takes is kLanguageOther.
struct LocaleRule {
    const char* tag;                  // the language's column in texts.tsv
    std::string_view posixLanguage;   // "ja" of "ja_JP.UTF-8"
    std::string_view posixTerritory;  // empty: any
    std::uint32_t primaryLanguage;    // of a Windows language ID
    int sublanguage;                  // of a Windows language ID, or kAnySublanguage
};

constexpr LocaleRule kLocaleRules[] = {
    {"en", "en", "", 0x09, kAnySublanguage},
    {"ja", "ja", "", 0x11, kAnySublanguage},
    {"zh", "zh", "CN", 0x04, 0x02},
};

constexpr bool EveryRuleHasItsColumn() {
    for (const LocaleRule& rule : kLocaleRules) {
        if (LanguageOfTag(rule.tag) == kLanguageOther) return false;
    }
    return true;
}
static_assert(EveryRuleHasItsColumn(), "a locale rule names a language that texts.tsv has no column for");

// Set once at start-up and read from any thread afterwards.
std::atomic<LanguageIndex> currentLanguage{kLanguageEnglish};

}  // namespace

LanguageIndex LanguageFromLocale(std::uint32_t lcid) {
    const std::uint32_t languageId = lcid & 0xFFFF;
    const std::uint32_t primary = languageId & 0x3FF;
    const auto sublanguage = static_cast<int>((languageId >> 10) & 0x3F);
    for (const LocaleRule& rule : kLocaleRules) {
        if (rule.primaryLanguage == primary && (rule.sublanguage == kAnySublanguage || rule.sublanguage == sublanguage)) {
            return LanguageOfTag(rule.tag);
        }
    }
    return kLanguageOther;
}

LanguageIndex LanguageFromPosixLocale(std::string_view name) {
    // language[_territory][.codeset][@modifier]
    const auto languageEnd = name.find_first_of("_.@");
    const std::string_view language = name.substr(0, languageEnd);
    std::string_view territory;
    if (languageEnd != std::string_view::npos && name[languageEnd] == '_') {
        const std::string_view rest = name.substr(languageEnd + 1);
        territory = rest.substr(0, rest.find_first_of(".@"));
    }
    for (const LocaleRule& rule : kLocaleRules) {
        if (rule.posixLanguage == language && (rule.posixTerritory.empty() || rule.posixTerritory == territory)) {
            return LanguageOfTag(rule.tag);
        }
    }
    return kLanguageOther;
}

int LanguageOffset(LanguageIndex language) {
    return language >= 0 && language < kLanguageCount ? 10000 * language : 0;
}

void SetLanguage(LanguageIndex language) { currentLanguage.store(language); }

LanguageIndex CurrentLanguage() { return currentLanguage.load(); }

}  // namespace corvale
