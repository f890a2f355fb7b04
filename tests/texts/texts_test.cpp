#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "texts/text_ids.h"
#include "texts/texts.h"
#include "tests/support/test_languages.h"
#include "expected_texts.h"

namespace corvale {
namespace {

// The places where a text takes values ({1} to {9}), sorted: a translation keeps them all.
std::vector<std::wstring> Places(const std::wstring& text) {
    std::vector<std::wstring> places;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == L'{' && text[i + 1] >= L'1' && text[i + 1] <= L'9' && text[i + 2] == L'}')
            places.push_back(text.substr(i, 3));
    }
    std::sort(places.begin(), places.end());
    return places;
}

class TextsTest : public ::testing::Test {
protected:
    void TearDown() override { SetLanguage(kLanguageEnglish); }
};

TEST_F(TextsTest, EveryTextInEveryLanguage) {
    // Language 3 (any other locale) shows the English texts.
    const int wordingFor[] = {0, 1, 2, 0};
    for (LanguageIndex language : {0, 1, 2, 3}) {
        SetLanguage(language);
        for (const auto& text : test::kExpectedTexts) {
            EXPECT_EQ(LoadText(text.base), text.wording[wordingFor[language]])
                << "text " << text.base << ", language " << language;
        }
    }
}

// Every text of the table, the terminal program's own included, exists in each language and
// keeps the places of its values; each is found in any language whatever the current one.
TEST_F(TextsTest, EveryTableTextHasAllThreeLanguagesWithTheSamePlaces) {
    SetLanguage(kLanguageJapanese);
    for (int base : text::kAllTexts) {
        const std::wstring english = LoadText(base, kLanguageEnglish);
        EXPECT_FALSE(english.empty()) << "text " << base;
        EXPECT_EQ(LoadText(base), LoadText(base, kLanguageJapanese)) << "text " << base;
        for (LanguageIndex language : {kLanguageJapanese, kLanguageChinese}) {
            const std::wstring translated = LoadText(base, language);
            EXPECT_FALSE(translated.empty()) << "text " << base << ", language " << language;
            EXPECT_EQ(Places(translated), Places(english)) << "text " << base << ", language " << language;
        }
    }
    EXPECT_EQ(LoadText(text::kUpdated, kLanguageEnglish), L"Firmware has been updated.");
    EXPECT_EQ(LoadText(text::kUpdated, kLanguageChinese), L"固件已更新。");
}

TEST_F(TextsTest, TitleIsTheSameInEveryLanguage) {
    for (LanguageIndex language : {0, 1, 2, 3}) {
        SetLanguage(language);
        EXPECT_EQ(BuildTitle(), L"Corvale FW-Updater") << "language " << language;
    }
}

TEST_F(TextsTest, NumbersOutsideTheTableAreEmpty) {
    for (LanguageIndex language : {0, 1, 2}) {
        SetLanguage(language);
        for (int base : {0, 1, 500, 508, 598, 608, 3999, 4013, 5003}) {
            EXPECT_EQ(LoadText(base), L"") << "text " << base << ", language " << language;
        }
    }
}

}  // namespace
}  // namespace corvale
