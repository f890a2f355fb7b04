#include <gtest/gtest.h>

#include <string>

#include "texts/texts.h"
#include "expected_texts.h"

namespace corvale {
namespace {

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

TEST_F(TextsTest, TitleIsTheSameInEveryLanguage) {
    for (LanguageIndex language : {0, 1, 2, 3}) {
        SetLanguage(language);
        EXPECT_EQ(BuildTitle(), L"Corvale FW-Updater") << "language " << language;
    }
}

TEST_F(TextsTest, NumbersOutsideTheTableAreEmpty) {
    for (LanguageIndex language : {0, 1, 2}) {
        SetLanguage(language);
        for (int base : {0, 1, 500, 508, 598, 608, 3999, 4007, 5003}) {
            EXPECT_EQ(LoadText(base), L"") << "text " << base << ", language " << language;
        }
    }
}

}  // namespace
}  // namespace corvale
