#include "texts/language.h"

#include <atomic>

namespace corvale {
namespace {

constexpr std::uint32_t kPrimaryEnglish = 0x09;
constexpr std::uint32_t kPrimaryJapanese = 0x11;
constexpr std::uint32_t kPrimaryChinese = 0x04;
constexpr std::uint32_t kSubChinesePrc = 0x02;

// Set once at start-up and read from any thread afterwards.
std::atomic<LanguageIndex> currentLanguage{kLanguageEnglish};

}  // namespace

LanguageIndex LanguageFromLocale(std::uint32_t lcid) {
    const std::uint32_t languageId = lcid & 0xFFFF;
    const std::uint32_t primary = languageId & 0x3FF;
    const std::uint32_t sublanguage = (languageId >> 10) & 0x3F;
    if (primary == kPrimaryEnglish) return kLanguageEnglish;
    if (primary == kPrimaryJapanese) return kLanguageJapanese;
    if (primary == kPrimaryChinese && sublanguage == kSubChinesePrc) return kLanguageChinese;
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
    if (language == "en") return kLanguageEnglish;
    if (language == "ja") return kLanguageJapanese;
    if (language == "zh" && territory == "CN") return kLanguageChinese;
    return kLanguageOther;
}

int LanguageOffset(LanguageIndex language) {
    switch (language) {
    case kLanguageJapanese: return 10000;
    case kLanguageChinese: return 20000;
    default: return 0;
    }
}

void SetLanguage(LanguageIndex language) { currentLanguage.store(language); }

LanguageIndex CurrentLanguage() { return currentLanguage.load(); }

}  // namespace corvale
