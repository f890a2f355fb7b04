/*
 * Checks how a Windows locale identifier, a POSIX locale name or the environment is turned into a
 * language index, and how that index becomes an offset into the string table. The first three
 * tests call functions with plain values. The environment test needs a fixture, because it changes
 * variables of the whole process, and is left out on Windows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "texts/language.h"
#include "tests/support/test_languages.h"

namespace corvale {
namespace {

// The low 10 bits name the primary language: 0x0409 and 0x0809 both give 9, English, whatever the
// region. Chinese counts only as the full 0x0804, and bits above the low 16 make no difference.
TEST(Language, FromWindowsLocale) {
    const std::pair<std::uint32_t, LanguageIndex> cases[] = {
        {0x0409, kLanguageEnglish},   // English, United States
        {0x0809, kLanguageEnglish},   // English, United Kingdom
        {0x0C09, kLanguageEnglish},   // English, Australia
        {0x0411, kLanguageJapanese},
        {0x0804, kLanguageChinese},   // Chinese, PRC
        {0x0404, kLanguageOther},     // Chinese, Taiwan
        {0x0C04, kLanguageOther},     // Chinese, Hong Kong
        {0x1004, kLanguageOther},     // Chinese, Singapore
        {0x0407, kLanguageOther},     // German
        {0x0000, kLanguageOther},
        {0x00010411, kLanguageJapanese},  // a sort identifier above the language identifier
        {0x00020804, kLanguageChinese},
    };
    for (const auto& [lcid, language] : cases)
        EXPECT_EQ(LanguageFromLocale(lcid), language) << std::hex << lcid;
}

// The codeset after '.' and the modifier after '@' make no difference. Chinese needs the territory
// CN, while English and Japanese also match alone. "eng" and "zh_CNX" guard against a mere prefix
// match.
TEST(Language, FromPosixLocale) {
    const std::pair<const char*, LanguageIndex> cases[] = {
        {"en_US.UTF-8", kLanguageEnglish}, {"en_GB", kLanguageEnglish},
        {"en", kLanguageEnglish},          {"ja_JP.UTF-8", kLanguageJapanese},
        {"ja", kLanguageJapanese},         {"ja_JP.eucJP@x", kLanguageJapanese},
        {"zh_CN.UTF-8", kLanguageChinese}, {"zh_CN.GB18030", kLanguageChinese},
        {"zh_CN", kLanguageChinese},       {"zh_CN@pinyin", kLanguageChinese},
        {"zh_TW.UTF-8", kLanguageOther},   {"zh_SG", kLanguageOther},
        {"zh_HK", kLanguageOther},         {"zh", kLanguageOther},
        {"zh_CNX", kLanguageOther},        {"de_DE.UTF-8", kLanguageOther},
        {"eng", kLanguageOther},           {"C", kLanguageOther},
        {"C.UTF-8", kLanguageOther},       {"POSIX", kLanguageOther},
        {"", kLanguageOther},
    };
    for (const auto& [name, language] : cases)
        EXPECT_EQ(LanguageFromPosixLocale(name), language) << '"' << name << '"';
}

// An index without texts of its own, even a negative one, gets offset 0 and so the English
// entries.
TEST(Language, OffsetsOfTheStringTable) {
    EXPECT_EQ(LanguageOffset(kLanguageEnglish), 0);
    EXPECT_EQ(LanguageOffset(kLanguageJapanese), 10000);
    EXPECT_EQ(LanguageOffset(kLanguageChinese), 20000);
    EXPECT_EQ(LanguageOffset(kLanguageOther), 0);
    EXPECT_EQ(LanguageOffset(-1), 0);
}

#ifndef _WIN32
// LC_ALL wins over LC_MESSAGES, which wins over LANG; an empty variable counts as unset.
class UserLanguageTest : public ::testing::Test {
protected:
    // Values are copied into strings because a later setenv or unsetenv may invalidate what getenv
    // returned. All three variables start unset, so the locale of the machine can't sway the test.
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    // A variable that was set but empty comes back empty, one that was missing is removed again.
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
    }

    static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// The steps build on each other: each sets a variable of higher rank to a different language, so
// the answer tells which variable was read. Emptying LC_ALL at the end must bring back the Chinese
// of LC_MESSAGES.
TEST_F(UserLanguageTest, FromTheEnvironment) {
    EXPECT_EQ(UserLanguage(), kLanguageOther);
    setenv("LANG", "ja_JP.UTF-8", 1);
    EXPECT_EQ(UserLanguage(), kLanguageJapanese);
    setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
    EXPECT_EQ(UserLanguage(), kLanguageChinese);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(UserLanguage(), kLanguageEnglish);
    setenv("LC_ALL", "", 1);
    EXPECT_EQ(UserLanguage(), kLanguageChinese);
}
#endif

}  // namespace
}  // namespace corvale
